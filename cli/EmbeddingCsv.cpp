/*
 * Builds the whole CSV text in one string: a header chosen by the number of dimensions, then one
 * line per matrix row.
 */
#include "cli/EmbeddingCsv.h"

#include <charconv>

#include "voralin/datasets/CsvTable.h"

namespace voralin::cli {

namespace {

void AppendNumber(std::string& s, double v) {
    // The shortest text that reads back as v: a CSV round trip loses nothing.
    char buf[32];
    // The longest shortest form of a double, such as -1.7976931348623157e+308, takes 24
    // characters, so the result fits and its error code needs no test.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    s.append(buf, r.ptr);
}

} // namespace

std::string EmbeddingCsv(const TDoubleMatrix& Y, const std::vector<std::string>* labels,
                         const std::string& labelName) {
    const int32_t dims = Y.Width();
    std::string s;
    if (dims == 2) {
        s = "x,y";
    } else {
        for (int32_t c = 0; c < dims; ++c) {
            s += c ? ",d" : "d";
            s += std::to_string(c + 1);
        }
    }
    if (labels) s.append(",").append(CsvCell(labelName));
    s += '\n';
    for (int32_t r = 0; r < Y.Height(); ++r) {
        for (int32_t c = 0; c < dims; ++c) {
            if (c) s += ',';
            // Matrix elements are addressed column first, row second.
            AppendNumber(s, Y(c, r));
        }
        if (labels) s.append(",").append(CsvCell((*labels)[r]));
        s += '\n';
    }
    return s;
}

} // namespace voralin::cli
