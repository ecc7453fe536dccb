// The PCA's decomposition for the Python estimator: examples arrive one per row, as numpy and
// scikit-learn keep them, and are handed to the library one per column.
#include <cmath>
#include <string>

#include "Bindings.h"
#include "NumpyMatrix.h"
#include "voralin/analysis/PCA.h"

namespace voralin::python {

namespace {

// (mean (d,), components (k, d), explained variance (k,)) of the rows of X. nComponents >= 1
// keeps that many components; 0 < nComponents < 1 keeps the leading components whose variance
// stays within that fraction of the total.
py::tuple PcaFit(const py::handle& xObj, double nComponents) {
    py::object transposed = py::module_::import("numpy").attr("asarray")(xObj).attr("T");
    IMatrix examples = MatrixFromArray(transposed, "X");
    if (examples->Width() < 2) throw py::value_error("PCA needs at least two examples (rows)");
    if (!(nComponents > 0.0) || !std::isfinite(nComponents))
        throw py::value_error("n_components must be positive, got " + std::to_string(nComponents));
    const bool relative = nComponents < 1.0;
    TMatrixPCA pca(TPCASaveDataSet{pcaEigVals});
    bool converged;
    {
        py::gil_scoped_release release;
        converged = pca.PCA(examples, nComponents, relative);
    }
    if (!converged) {
        py::object error = py::module_::import("numpy.linalg").attr("LinAlgError");
        PyErr_SetString(error.ptr(), "PCA: the SVD did not converge");
        throw py::error_already_set();
    }
    // EigVecs holds one direction per column (d rows); components_ has one per row.
    py::array_t<double> directions = ArrayFromMatrix(pca.EigVecs());
    py::object components =
        py::module_::import("numpy").attr("ascontiguousarray")(directions.attr("T"));
    return py::make_tuple(VectorFromMatrix(pca.Mean()), components,
                          VectorFromMatrix(pca.EigVals()));
}

} // namespace

void RegisterPca(py::module_& m) {
    m.def("pca_fit", &PcaFit, py::arg("X"), py::arg("n_components"),
          "Principal components of the rows of X: (mean, components, explained_variance).");
}

} // namespace voralin::python
