// The t-SNE engine for the Python estimator. The run releases the interpreter lock; every
// progress report takes it back to look for Ctrl-C and to call the user's callback, either of
// which may end the run.
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "Bindings.h"
#include "NumpyMatrix.h"
#include "voralin/matrix/ComputeThreads.h"
#include "voralin/tsne/FastTSNE.h"
#include "voralin/tsne/tSNE.h"

namespace voralin::python {

namespace {

// Thrown through the engine when the callback asks to stop: the run ends, and the embedding of
// the last report is the result.
struct TStopRequested {};

TTSNEDistFunc DistFuncOf(const std::string& metric) {
    if (metric == "euclidean") return dfEuclid;
    if (metric == "sqeuclidean-normalised") return dfNormEuclid;
    if (metric == "cityblock") return dfAbs;
    if (metric == "mahalanobis") return dfMahalanobis;
    throw py::value_error("unknown metric '" + metric +
                          "' (euclidean, sqeuclidean-normalised, cityblock, mahalanobis)");
}

// Stands between the engine's progress events and the Python callback and keeps the last report,
// from which RunTsne takes the result of a stopped run. The engine is bound to its address, so it
// must outlive the run, and it holds Python objects, so it must be created and destroyed with the
// interpreter lock held.
class TProgressBridge {
public:
    explicit TProgressBridge(py::object callback) : fCallback(std::move(callback)) {}

    void ReportFast(TFastTSNE* /*Sender*/, int32_t iter, double cost, const IMatrix& yMap) {
        Report(nullptr, iter, cost, yMap);
    }
    void Report(TtSNE* /*Sender*/, int32_t iter, double cost, const IMatrix& yMap) {
        // The engine runs without the lock, but the signal check, the array and the callback need
        // it. The guard gives it back on return and also when one of the throws below leaves.
        py::gil_scoped_acquire acquire;
        // Non-zero means a signal handler has raised, for Ctrl-C normally KeyboardInterrupt; the
        // exception ends the run.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        fLastEmbedding = ArrayFromMatrix(*yMap);
        fLastIter = iter;
        fLastCost = cost;
        // The report is stored first, so a stop already has its result. The callback gets its own
        // copy and can change it without altering the kept one; a return value of None counts as
        // false and the run goes on.
        if (!fCallback.is_none() && py::bool_(fCallback(iter, cost, fLastEmbedding.attr("copy")())))
            throw TStopRequested{};
    }

    py::object fCallback;
    py::object fLastEmbedding = py::none();
    int32_t fLastIter = 0;
    double fLastCost = std::nan("");
};

// Expects a resolved method: tmAuto would be named fft.
const char* MethodName(TTSNEMethod m) {
    return m == tmExact ? "exact" : m == tmBarnesHut ? "barnes-hut" : "fft";
}

int32_t CheckedInt(int64_t v, const char* name, int64_t lo) {
    // Taking int64_t lets a value such as 3000000000 reach this test and be refused by name before
    // the narrowing cast.
    if (v < lo || v > INT32_MAX)
        throw py::value_error(std::string(name) + " must be between " + std::to_string(lo) +
                              " and 2147483647, got " + std::to_string(v));
    return int32_t(v);
}

TTSNEMethod MethodOf(const std::string& method) {
    if (method == "auto") return tmAuto;
    if (method == "exact") return tmExact;
    if (method == "barnes-hut") return tmBarnesHut;
    if (method == "fft") return tmFFT;
    throw py::value_error("unknown method '" + method + "' (auto, exact, barnes-hut, fft)");
}

// The settings a run takes: the method's own, with what the caller gives in their place
// (learningRate 0: "auto"; a negative value or an empty init: the method's default).
TTSNESchedule ScheduleOf(TTSNEMethod resolved, double learningRate, double exaggeration,
                         const std::string& init) {
    TTSNESchedule s = TFastTSNE::DefaultSchedule(resolved);
    if (learningRate >= 0.0) s.LearningRate = learningRate;
    if (exaggeration >= 0.0) s.EarlyExaggeration = exaggeration;
    if (init == "pca")
        s.Init = tiPCA;
    else if (init == "random")
        s.Init = tiRandom;
    else if (!init.empty())
        throw py::value_error("unknown init '" + init + "' (pca, random)");
    return s;
}

// The thread counts and the pool are the process's: one threaded run at a time.
std::mutex gThreadedRuns;

// (embedding, final cost, iterations run, method run) of a run on the rows of X.
py::tuple RunTsne(const py::handle& xObj, int64_t nComponents, double perplexity, int64_t nIter,
                  int64_t initDims, const std::string& metric, int64_t seed, py::object callback,
                  const std::string& method, double learningRate, double exaggeration,
                  const std::string& init, double theta, int64_t threads) {
    IMatrix X = MatrixFromArray(xObj, "X");
    const int32_t dims = CheckedInt(nComponents, "n_components", 1);
    const int32_t iterations = CheckedInt(nIter, "n_iter", 1);
    const int32_t reduced = CheckedInt(initDims, "init_dims", 1);
    if (reduced > X->Width())
        throw py::value_error("init_dims (" + std::to_string(reduced) +
                              ") must not exceed the number of features (" +
                              std::to_string(X->Width()) + ")");
    // The negated test refuses NaN as well, which a plain perplexity < 1.0 would let through.
    if (!(perplexity >= 1.0) || !std::isfinite(perplexity))
        throw py::value_error("perplexity must be a number of at least 1, got " +
                              py::repr(py::float_(perplexity)).cast<std::string>());
    if (perplexity >= X->Height())
        throw py::value_error(
            "perplexity (" + py::repr(py::float_(perplexity)).cast<std::string>() +
            ") must be below the number of samples (" + std::to_string(X->Height()) + ")");
    // An "auto" is settled here from the number of rows and output dimensions, so that the metric
    // test, the default schedule and the name returned at the end refer to the method that runs.
    const TTSNEMethod resolved = TFastTSNE::ResolveMethod(MethodOf(method), X->Height(), dims);
    const TTSNEDistFunc distFunc = DistFuncOf(metric);
    if (resolved != tmExact && distFunc != dfEuclid)
        throw py::value_error("metric '" + metric + "' works with the exact method only; " +
                              method + " measures Euclidean distances");
    const TTSNESchedule schedule = ScheduleOf(resolved, learningRate, exaggeration, init);
    const int32_t threadCount = threads <= 0 ? DefaultThreads() : CheckedInt(threads, "n_jobs", 1);
    TProgressBridge bridge(std::move(callback));
    IMatrix Y;
    try {
        // The order of these guards matters. The interpreter lock is given up before waiting for
        // the mutex; a thread waiting with it held would block the running one at its next
        // progress report, and neither would go on. At the end they unwind in reverse:
        // computeThreads first, then the mutex, then the interpreter lock is taken back, so the
        // handler and the code after the block may use Python again.
        py::gil_scoped_release release;
        std::unique_lock<std::mutex> exclusive(gThreadedRuns, std::defer_lock);
        if (threadCount > 1) exclusive.lock();
        const TComputeThreads computeThreads(threadCount);
        if (resolved == tmExact) {
            TtSNE engine(reduced, perplexity, iterations, distFunc);
            engine.SetSeed(int32_t(seed));
            engine.SetSchedule(schedule);
            engine.SetMatrixClass(computeThreads.MatrixClass());
            engine.SetOnProgress(TTSNEProgress::Bind<&TProgressBridge::Report>(&bridge));
            Y = engine.SymTSNE(X, dims);
        } else {
            TFastTSNE engine(reduced, perplexity, iterations, resolved);
            engine.SetSeed(int32_t(seed));
            engine.SetSchedule(schedule);
            // theta is read only in this branch; a negative value leaves the engine's own setting
            // in place.
            if (theta >= 0.0) engine.SetTheta(theta);
            engine.SetThreads(computeThreads.Threads());
            engine.SetOnProgress(TFastTSNEProgress::Bind<&TProgressBridge::ReportFast>(&bridge));
            Y = engine.SymTSNE(X, dims);
        }
    } catch (const TStopRequested&) {
        // TStopRequested is thrown only after a report was stored, so the embedding here is an
        // array and not the initial None.
        return py::make_tuple(bridge.fLastEmbedding, bridge.fLastCost, bridge.fLastIter,
                              MethodName(resolved));
    }
    return py::make_tuple(ArrayFromMatrix(*Y), bridge.fLastCost, bridge.fLastIter,
                          MethodName(resolved));
}

} // namespace

// No argument has a default, so the Python side must pass each one and use the agreed values to
// leave a setting open: a negative learning_rate, early_exaggeration or theta, an empty init,
// n_jobs of 0 or less.
void RegisterTsne(py::module_& m) {
    m.def("tsne_run", &RunTsne, py::arg("X"), py::arg("n_components"), py::arg("perplexity"),
          py::arg("n_iter"), py::arg("init_dims"), py::arg("metric"), py::arg("seed"),
          py::arg("callback"), py::arg("method"), py::arg("learning_rate"),
          py::arg("early_exaggeration"), py::arg("init"), py::arg("theta"), py::arg("n_jobs"),
          "One t-SNE run on the rows of X: (embedding, kl_divergence, n_iter, method).");
}

} // namespace voralin::python
