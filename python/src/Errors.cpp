// The library's exceptions as Python exceptions carrying the library's message.
#include <stdexcept>

#include "Bindings.h"
#include "voralin/core/MatrixExceptions.h"

namespace voralin::python {

void RegisterErrors(py::module_& m) {
    // Argument and state errors of the library: a ValueError to Python code, with its own class
    // so that callers can tell them from their own.
    static py::exception<EBaseMatrixException> matrixError(m, "MatrixError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ELinEQSingularException& e) {
            py::object error = py::module_::import("numpy.linalg").attr("LinAlgError");
            PyErr_SetString(error.ptr(), e.what());
        } catch (const EBaseMatrixException& e) {
            PyErr_SetString(matrixError.ptr(), e.what());
        } catch (const EAssertionFailed& e) {
            PyErr_SetString(matrixError.ptr(), e.Message().c_str());
        } catch (const EIntOverflow& e) {
            PyErr_SetString(PyExc_OverflowError, e.what());
        }
    });
}

} // namespace voralin::python
