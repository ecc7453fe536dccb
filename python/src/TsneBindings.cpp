// The t-SNE engine for the Python estimator. The run releases the interpreter lock; every
// progress report takes it back to look for Ctrl-C and to call the user's callback, either of
// which may end the run.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "Bindings.h"
#include "NumpyMatrix.h"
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

class TProgressBridge {
public:
    explicit TProgressBridge(py::object callback) : fCallback(std::move(callback)) {}

    void Report(TtSNE* /*Sender*/, int32_t iter, double cost, const IMatrix& yMap) {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        fLastEmbedding = ArrayFromMatrix(*yMap);
        fLastIter = iter;
        fLastCost = cost;
        if (!fCallback.is_none() && py::bool_(fCallback(iter, cost, fLastEmbedding.attr("copy")())))
            throw TStopRequested{};
    }

    py::object fCallback;
    py::object fLastEmbedding = py::none();
    int32_t fLastIter = 0;
    double fLastCost = std::nan("");
};

int32_t CheckedInt(int64_t v, const char* name, int64_t lo) {
    if (v < lo || v > INT32_MAX)
        throw py::value_error(std::string(name) + " must be between " + std::to_string(lo) +
                              " and 2147483647, got " + std::to_string(v));
    return int32_t(v);
}

// (embedding, final cost, iterations run) of a run on the rows of X.
py::tuple RunTsne(const py::handle& xObj, int64_t nComponents, double perplexity, int64_t nIter,
                  int64_t initDims, const std::string& metric, int64_t seed, py::object callback) {
    IMatrix X = MatrixFromArray(xObj, "X");
    const int32_t dims = CheckedInt(nComponents, "n_components", 1);
    const int32_t iterations = CheckedInt(nIter, "n_iter", 1);
    const int32_t reduced = CheckedInt(initDims, "init_dims", 1);
    if (reduced > X->Width())
        throw py::value_error("init_dims (" + std::to_string(reduced) +
                              ") must not exceed the number of features (" +
                              std::to_string(X->Width()) + ")");
    if (!(perplexity >= 1.0) || perplexity != std::floor(perplexity) || perplexity > INT32_MAX)
        throw py::value_error("perplexity must be a whole number of at least 1 for the exact "
                              "method, got " +
                              py::repr(py::float_(perplexity)).cast<std::string>());
    if (perplexity >= X->Height())
        throw py::value_error("perplexity (" + std::to_string(int64_t(perplexity)) +
                              ") must be below the number of samples (" +
                              std::to_string(X->Height()) + ")");
    TtSNE engine(reduced, int32_t(perplexity), iterations, DistFuncOf(metric));
    engine.SetSeed(int32_t(seed));
    TProgressBridge bridge(std::move(callback));
    engine.SetOnProgress(TTSNEProgress::Bind<&TProgressBridge::Report>(&bridge));
    IMatrix Y;
    try {
        py::gil_scoped_release release;
        Y = engine.SymTSNE(X, dims);
    } catch (const TStopRequested&) {
        return py::make_tuple(bridge.fLastEmbedding, bridge.fLastCost, bridge.fLastIter);
    }
    return py::make_tuple(ArrayFromMatrix(*Y), bridge.fLastCost, bridge.fLastIter);
}

} // namespace

void RegisterTsne(py::module_& m) {
    m.def("tsne_run", &RunTsne, py::arg("X"), py::arg("n_components"), py::arg("perplexity"),
          py::arg("n_iter"), py::arg("init_dims"), py::arg("metric"), py::arg("seed"),
          py::arg("callback"),
          "One t-SNE run on the rows of X: (embedding, kl_divergence, n_iter).");
}

} // namespace voralin::python
