// The decompositions and solvers as functions on numpy arrays, shaped as numpy.linalg's.
#include <cmath>
#include <functional>
#include <string>

#include "Bindings.h"
#include "NumpyMatrix.h"
#include "voralin/analysis/Dist.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/matrix/Matrix.h"

namespace voralin::python {

namespace {

// Leaves a Python error set and throws error_already_set, which pybind11 turns into that error for
// the caller. Both steps use Python objects, so the interpreter lock must be held: callers let
// their unlocked work finish and only then test its status.
[[noreturn]] void RaiseLinAlgError(const std::string& message) {
    py::object error = py::module_::import("numpy.linalg").attr("LinAlgError");
    PyErr_SetString(error.ptr(), message.c_str());
    throw py::error_already_set();
}

void RequireSquare(const TDoubleMatrix& a, const char* what) {
    if (a.Width() != a.Height())
        throw py::value_error(std::string(what) + " needs a square matrix, got shape " +
                              std::to_string(a.Height()) + " x " + std::to_string(a.Width()));
}

// The library's work runs without the interpreter lock, so other Python threads go on.
template <typename F>
decltype(auto) Unlocked(F&& work) {
    // The guard takes the lock back when the scope ends, by return or by exception, so callers can
    // raise Python errors and build arrays straight afterwards. Until then work must not touch a
    // Python object.
    py::gil_scoped_release release;
    return work();
}

// A 1-D right-hand side was solved as one column, so its (n, 1) result goes back to shape (n,); a
// 2-D one keeps its columns, even when there is just one.
py::object Unvector(py::array_t<double> x, bool wasVector) {
    if (wasVector) return x.attr("reshape")(-1);
    return x;
}

py::object Svd(const py::handle& aObj, bool computeUV) {
    IMatrix a = MatrixFromArray(aObj, "a");
    IMatrix U, V, W;
    if (Unlocked([&] { return a->SVD(U, V, W, true); }) != srOk)
        RaiseLinAlgError("SVD did not converge");
    py::array_t<double> s = VectorFromMatrix(*W);
    // U and V have been computed in either case; the flag only decides whether they are converted
    // and returned.
    if (!computeUV) return s;
    // U: m x k with orthonormal columns; V: k x n, its rows the right singular vectors.
    return py::make_tuple(ArrayFromMatrix(*U), s, ArrayFromMatrix(*V));
}

py::tuple Qr(const py::handle& aObj) {
    IMatrix a = MatrixFromArray(aObj, "a");
    IMatrix Q, R;
    if (Unlocked([&] { return a->QRFull(Q, R); }) != qrOK)
        RaiseLinAlgError("matrix is rank deficient");
    return py::make_tuple(ArrayFromMatrix(*Q), ArrayFromMatrix(*R));
}

// Solves for the columns of b one at a time with the same a and gathers the solutions in x. The
// shape tests come first, so a column of b has one entry for each row of a.
py::object Lstsq(const py::handle& aObj, const py::handle& bObj) {
    IMatrix a = MatrixFromArray(aObj, "a");
    bool wasVector = false;
    IMatrix b = ColumnsFromArray(bObj, "b", wasVector);
    if (b->Height() != a->Height())
        throw py::value_error("b must have as many rows as a (" + std::to_string(a->Height()) +
                              "), got " + std::to_string(b->Height()));
    if (a->Height() < a->Width())
        throw py::value_error("lstsq needs at least as many rows as columns (an overdetermined "
                              "or square system), got shape " +
                              std::to_string(a->Height()) + " x " + std::to_string(a->Width()));
    // The constructor takes width before height: with a of shape (5, 2) and b of shape (5, 3), x
    // is 3 wide and 2 high, which numpy sees as (2, 3).
    IMatrix x(new TDoubleMatrix(b->Width(), a->Width()));
    // A failure is kept as a flag, which also ends the loop, and is raised after the block, since
    // RaiseLinAlgError needs the lock that the block gives up.
    bool singular = false;
    {
        py::gil_scoped_release release;
        IMatrix column(new TDoubleMatrix(1, a->Height()));
        for (int32_t c = 0; c < b->Width() && !singular; ++c) {
            for (int32_t y = 0; y < b->Height(); ++y)
                column->SetItems(0, y, b->GetItems(c, y));
            IMatrix xc;
            singular = a->SolveLeastSquares(xc, column) != qrOK;
            for (int32_t y = 0; !singular && y < a->Width(); ++y)
                x->SetItems(c, y, xc->GetItems(0, y));
        }
    }
    if (singular) RaiseLinAlgError("matrix is rank deficient");
    return Unvector(ArrayFromMatrix(*x), wasVector);
}

py::object Solve(const py::handle& aObj, const py::handle& bObj) {
    IMatrix a = MatrixFromArray(aObj, "a");
    RequireSquare(*a, "solve");
    bool wasVector = false;
    IMatrix b = ColumnsFromArray(bObj, "b", wasVector);
    if (b->Height() != a->Height())
        throw py::value_error("b must have as many rows as a (" + std::to_string(a->Height()) +
                              "), got " + std::to_string(b->Height()));
    // No status comes back here: an ELinEQSingularException from the library passes through
    // Unlocked, which retakes the lock, and the translator set up in RegisterErrors turns it into
    // numpy's LinAlgError.
    IMatrix x = Unlocked([&] { return IMatrix(a->SolveLinEQ(*b, 1)); });
    return Unvector(ArrayFromMatrix(*x), wasVector);
}

py::array_t<double> Inv(const py::handle& aObj) {
    IMatrix a = MatrixFromArray(aObj, "a");
    RequireSquare(*a, "inv");
    IMatrix inverse;
    if (Unlocked([&] { return a->Invert(inverse); }) != leOk) RaiseLinAlgError("Singular matrix");
    return ArrayFromMatrix(*inverse);
}

double Det(const py::handle& aObj) {
    IMatrix a = MatrixFromArray(aObj, "a");
    RequireSquare(*a, "det");
    return Unlocked([&] { return a->Determinant(); });
}

py::array_t<double> Cholesky(const py::handle& aObj) {
    IMatrix a = MatrixFromArray(aObj, "a");
    RequireSquare(*a, "cholesky");
    IMatrix L;
    // Any status but crOk counts as a matrix that is not positive definite, for instance [[1, 2],
    // [2, 1]], whose eigenvalues are 3 and -1.
    if (Unlocked([&] { return a->Cholesky(L); }) != crOk)
        RaiseLinAlgError("Matrix is not positive definite");
    return ArrayFromMatrix(*L);
}

py::array_t<double> Pinv(const py::handle& aObj) {
    IMatrix a = MatrixFromArray(aObj, "a");
    IMatrix p;
    // The result is built from a singular value decomposition, so the failure to report is that of
    // its iteration, as in Svd; a rank-deficient matrix is not an error.
    if (Unlocked([&] { return a->PseudoInversion(p); }) != srOk)
        RaiseLinAlgError("SVD did not converge");
    return ArrayFromMatrix(*p);
}

// Works in three steps: the metric's name picks a library call and stores it in distances, that
// call runs without the lock, and the result is flattened and, for minkowski, given its root. p is
// read only for minkowski.
py::array_t<double> Pdist(const py::handle& xObj, const std::string& metric, double p) {
    IMatrix X = MatrixFromArray(xObj, "X");
    if (X->Height() < 2) throw py::value_error("pdist needs at least two rows");
    // The metric is settled before the lock is released, so every refusal is raised with it.
    std::function<IMatrix()> distances;
    if (metric == "euclidean") {
        // The lambdas capture X and p by reference, which holds because they run at the Unlocked
        // call below, within this function.
        distances = [&] { return TDistance::EuclidPairDist(X); };
    } else if (metric == "sqeuclidean") {
        // The Minkowski sum with exponent 2 and no root is the squared distance: rows (0, 0) and
        // (3, 4) give 25. The root step below tests the metric's name and so leaves this value
        // alone.
        distances = [&] { return TDistance::MinkowskyPairDist(X, 2.0); };
    } else if (metric == "seuclidean") {
        distances = [&] { return TDistance::NormEuclidPairDist(X); };
    } else if (metric == "cityblock") {
        distances = [&] { return TDistance::AbsPairDist(X); };
    } else if (metric == "chebyshev") {
        distances = [&] { return TDistance::ChebychevPairDist(X); };
    } else if (metric == "mahalanobis") {
        distances = [&] { return TDistance::MahalonobisPairDist(X); };
    } else if (metric == "minkowski") {
        // Written as a negated comparison so that a NaN p, for which p >= 1.0 is false, is refused
        // too.
        if (!(p >= 1.0) || !std::isfinite(p))
            throw py::value_error("minkowski needs a finite p >= 1, got " + std::to_string(p));
        distances = [&] { return TDistance::MinkowskyPairDist(X, p); };
    } else {
        throw py::value_error("unknown metric '" + metric +
                              "' (euclidean, sqeuclidean, seuclidean, cityblock, chebyshev, "
                              "minkowski, mahalanobis)");
    }
    const IMatrix d = Unlocked(distances);
    py::array_t<double> out = VectorFromMatrix(*d);
    // The library's Minkowski sum has no root.
    if (metric == "minkowski" && p != 1.0) {
        // The array was made for this call, so it is changed in place. With p = 3 and coordinate
        // differences 3, 4 and 5 the sum is 27 + 64 + 125 = 216 and the root 6. For p = 1 the root
        // would change nothing and is skipped.
        double* v = out.mutable_data();
        for (py::ssize_t i = 0; i < out.size(); ++i)
            v[i] = std::pow(v[i], 1.0 / p);
    }
    return out;
}

// The raw eigen outputs: values as rows (re, im), vectors as columns (a complex pair in two
// columns, real part first); the Python layer turns them into numpy's complex form.
py::tuple EigRaw(const py::handle& aObj, bool symmetric, bool computeV) {
    IMatrix a = MatrixFromArray(aObj, "a");
    RequireSquare(*a, symmetric ? "eigh" : "eig");
    IMatrix values, vectors;
    const TEigenvalueConvergence res = Unlocked([&] {
        if (symmetric) return computeV ? a->SymEig(values, vectors) : a->SymEig(values);
        return computeV ? a->Eig(values, vectors, false) : a->Eig(values);
    });
    // A qlMatrixError is accepted only when vectors were asked for and the matrix has norm zero.
    // Values and vectors are then replaced here and the normal return path follows.
    if (res == qlMatrixError && computeV && a->ElementwiseNorm2(false) == 0.0) {
        // The zero matrix: every vector is an eigenvector of 0.
        const int32_t n = a->Width();
        // The symmetric solver's values form one column, the general one's (re, im) rows: for a 3
        // x 3 zero matrix the shape is (3, 1) or (3, 2).
        values = IMatrix(new TDoubleMatrix(symmetric ? 1 : 2, n));
        vectors = IMatrix(TDoubleMatrix::CreateEye(n));
    } else if (res != qlOk) {
        RaiseLinAlgError(res == qlNoConverge ? "Eigenvalues did not converge"
                                             : "Eigenvalue calculation failed");
    }
    py::object v = py::none();
    // Without computeV the solver was given no vectors to fill, so they are converted only when
    // asked for and None is returned in their place.
    if (computeV) v = ArrayFromMatrix(*vectors);
    return py::make_tuple(ArrayFromMatrix(*values), v);
}

} // namespace

// The arrays are taken as bare handles, so pybind11 converts nothing itself; MatrixFromArray and
// ColumnsFromArray decide what is accepted and how a refusal reads.
void RegisterLinalg(py::module_& m) {
    m.def("_eig_raw", &EigRaw, py::arg("a"), py::arg("symmetric"), py::arg("compute_v"));
    m.def("svd", &Svd, py::arg("a"), py::arg("compute_uv") = true,
          "Thin singular value decomposition a = U @ diag(s) @ Vt.\n\n"
          "Returns (U, s, Vt) with U of shape (m, k), s descending of length k and Vt of shape\n"
          "(k, n), k = min(m, n); only s with compute_uv=False. Raises numpy.linalg.LinAlgError\n"
          "when the iteration does not converge (also for NaN or infinite input).");
    m.def("qr", &Qr, py::arg("a"),
          "Reduced QR decomposition a = Q @ R (Householder): Q (m, k) with orthonormal columns,\n"
          "R (k, n) upper triangular, k = min(m, n). LinAlgError for a rank-deficient matrix.");
    m.def("lstsq", &Lstsq, py::arg("a"), py::arg("b"),
          "x minimising ||a @ x - b|| through QR, for a of shape (m, n) with m >= n and b of\n"
          "shape (m,) or (m, r). LinAlgError when a is rank deficient.");
    m.def("solve", &Solve, py::arg("a"), py::arg("b"),
          "x with a @ x = b (LU with partial pivoting and one refinement step); b (n,) or\n"
          "(n, r). numpy.linalg.LinAlgError when a is singular.");
    m.def("inv", &Inv, py::arg("a"), "The inverse of a square matrix (LinAlgError if singular).");
    m.def("det", &Det, py::arg("a"), "The determinant of a square matrix.");
    m.def("cholesky", &Cholesky, py::arg("a"),
          "Lower triangular L with L @ L.T = a for a symmetric positive definite a\n"
          "(LinAlgError otherwise).");
    m.def("pinv", &Pinv, py::arg("a"),
          "Moore-Penrose pseudo-inverse through the SVD; singular values below\n"
          "eps * max(s) * max(m, n) count as zero.");
    m.def("pdist", &Pdist, py::arg("X"), py::arg("metric") = "euclidean", py::arg("p") = 2.0,
          "Condensed pairwise distances between the rows of X, ordered as scipy's pdist:\n"
          "(0,1), (0,2), ..., (n-2,n-1). metric: euclidean, sqeuclidean, seuclidean (each\n"
          "column scaled by its sample variance), cityblock, chebyshev, minkowski (with p) or\n"
          "mahalanobis (through the inverse sample covariance of X's columns).");
}

} // namespace voralin::python
