/*
 * Turns a Python array argument into a matrix of the library and a matrix back into a numpy array,
 * copying the elements both ways. Input passes through AsRealArray, which settles the dtype, then
 * a test of the dimensions, then CopyRows, which tests size and finiteness and fills a new matrix.
 * Because a matrix line can be longer than its window, both directions copy line by line. The
 * conversions work on Python objects, so the interpreter lock must be held around them.
 */
#include "NumpyMatrix.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace voralin::python {

using namespace pybind11::literals;

namespace {

py::array AsRealArray(const py::handle& obj, const char* name) {
    py::module_ numpy = py::module_::import("numpy");
    py::array arr = numpy.attr("asarray")(obj);
    const char kind = arr.dtype().kind();
    if (kind == 'O') {
        // Objects that are numbers convert; anything else is no matrix.
        try {
            return numpy.attr("asarray")(arr, "dtype"_a = "float64");
        } catch (const py::error_already_set&) {
            // The Python error from the conversion is dropped for a TypeError that names the
            // argument.
            throw py::type_error(std::string(name) + " must hold real numbers, got objects that "
                                                     "are not numbers");
        }
    }
    // b: bool, i/u: integers, f: floating point; everything else has no real value.
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error(std::string(name) + " must hold real numbers, got dtype " +
                             py::str(arr.dtype()).cast<std::string>());
    return arr;
}

int32_t CheckedExtent(py::ssize_t extent, const char* name) {
    // Matrix sizes are int32_t, so a longer extent is refused rather than cut off by the cast.
    if (extent > std::numeric_limits<int32_t>::max())
        throw py::value_error(std::string(name) + " has more than 2147483647 rows or columns");
    return static_cast<int32_t>(extent);
}

IMatrix CopyRows(const py::array& arr, py::ssize_t rows, py::ssize_t cols, const char* name,
                 TFiniteness finiteness) {
    if (rows == 0 || cols == 0)
        throw py::value_error(std::string(name) + " is empty (shape " + std::to_string(rows) +
                              " x " + std::to_string(cols) + ")");
    const int32_t h = CheckedExtent(rows, name);
    const int32_t w = CheckedExtent(cols, name);
    // One conversion to C-ordered float64, skipped when the array already is.
    auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(arr);
    if (!values) throw py::error_already_set();
    const double* src = values.data();
    if (finiteness == TFiniteness::RequireFinite) {
        for (py::ssize_t i = 0; i < rows * cols; ++i)
            if (!std::isfinite(src[i]))
                throw py::value_error(std::string(name) + " contains NaN or infinity");
    }
    IMatrix m(new TDoubleMatrix(w, h));
    double* dst = m->StartElement();
    // LineWidth is in bytes. With w = 3 and a line of 32 bytes, lineElems is 4: row 1 starts at
    // dst + 4 but at src + 3, so one memcpy of the whole block would misplace the rows. The size_t
    // casts below keep y * lineElems from overflowing 32 bits in large matrices.
    const int32_t lineElems = m->LineWidth() / int32_t(sizeof(double));
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(dst + std::size_t(y) * lineElems, src + std::size_t(y) * w,
                    std::size_t(w) * sizeof(double));
    return m;
}

} // namespace

IMatrix MatrixFromArray(const py::handle& obj, const char* name, TFiniteness finiteness) {
    py::array arr = AsRealArray(obj, name);
    if (arr.ndim() != 2)
        throw py::value_error(std::string(name) + " must be a 2-D array, got " +
                              std::to_string(arr.ndim()) + " dimension(s)");
    return CopyRows(arr, arr.shape(0), arr.shape(1), name, finiteness);
}

IMatrix ColumnsFromArray(const py::handle& obj, const char* name, bool& wasVector) {
    py::array arr = AsRealArray(obj, name);
    // Handed back to the caller so that Unvector can later undo the added column.
    wasVector = arr.ndim() == 1;
    if (wasVector) return CopyRows(arr, arr.shape(0), 1, name, TFiniteness::RequireFinite);
    if (arr.ndim() != 2)
        throw py::value_error(std::string(name) + " must be a 1-D or 2-D array, got " +
                              std::to_string(arr.ndim()) + " dimension(s)");
    return CopyRows(arr, arr.shape(0), arr.shape(1), name, TFiniteness::RequireFinite);
}

py::array_t<double> ArrayFromMatrix(const TDoubleMatrix& m) {
    const py::ssize_t h = m.Height(), w = m.Width();
    py::array_t<double> out({h, w});
    double* dst = out.mutable_data();
    const double* src = m.StartElement();
    const int32_t lineElems = m.LineWidth() / int32_t(sizeof(double));
    for (py::ssize_t y = 0; y < h; ++y)
        std::memcpy(dst + y * w, src + y * lineElems, std::size_t(w) * sizeof(double));
    return out;
}

py::array_t<double> VectorFromMatrix(const TDoubleMatrix& m) {
    py::array_t<double> full = ArrayFromMatrix(m);
    // The array is contiguous, so reshape flattens it without another copy; a one-row and a
    // one-column matrix come out alike.
    return full.attr("reshape")(-1);
}

} // namespace voralin::python
