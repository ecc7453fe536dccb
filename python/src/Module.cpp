// voralin._core: the library's decompositions, PCA and t-SNE for numpy arrays. The estimator
// classes around them are written in Python (voralin/_estimators.py).
#include "Bindings.h"
#include "voralin/core/Version.h"

PYBIND11_MODULE(_core, m) {
    namespace vp = voralin::python;
    m.doc() = "Voralin's dense-matrix numerics and t-SNE engine for numpy arrays";
    m.attr("__version__") = voralin::Version();
    vp::RegisterErrors(m);
    vp::RegisterLinalg(m);
    vp::RegisterPca(m);
    vp::RegisterTsne(m);
}
