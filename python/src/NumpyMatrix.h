// numpy arrays in and out of the library's matrices: arrays are checked once at the border
// (dtype, dimensions, emptiness, finiteness) so that the library sees only data it accepts.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "voralin/matrix/Matrix.h"

namespace voralin::python {

namespace py = pybind11;

// What an input array may hold besides finite numbers.
enum class TFiniteness { RequireFinite, AllowNonFinite };

// A 2-D array (rows become the matrix's height) of real numbers as a new matrix: TypeError for
// object, complex or string dtypes, ValueError for another number of dimensions, an empty
// array or, with RequireFinite, NaN or infinity. `name` is the argument's name in messages.
IMatrix MatrixFromArray(const py::handle& obj, const char* name,
                        TFiniteness finiteness = TFiniteness::RequireFinite);
// As above for a right-hand side: a 1-D array becomes one column.
IMatrix ColumnsFromArray(const py::handle& obj, const char* name, bool& wasVector);

// The window of m as a new C-contiguous float64 array of shape (Height, Width).
py::array_t<double> ArrayFromMatrix(const TDoubleMatrix& m);
// The window's elements in row order as a 1-D array.
py::array_t<double> VectorFromMatrix(const TDoubleMatrix& m);

} // namespace voralin::python
