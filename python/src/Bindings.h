// The parts of the extension module, each registered into it by Module.cpp.
#pragma once

#include <pybind11/pybind11.h>

namespace voralin::python {

namespace py = pybind11;

void RegisterErrors(py::module_& m);
void RegisterLinalg(py::module_& m);
void RegisterPca(py::module_& m);
void RegisterTsne(py::module_& m);

} // namespace voralin::python
