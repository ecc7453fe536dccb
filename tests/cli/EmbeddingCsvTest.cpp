/*
 * Checks the CSV text made from a matrix of points and optional labels, first against literal
 * text, then by parsing it back with ReadCsvText.
 */
#include "cli/EmbeddingCsv.h"

#include <gtest/gtest.h>
#include <limits>

#include "voralin/datasets/CsvTable.h"

namespace voralin::cli {
namespace {

TEST(EmbeddingCsv, HeaderNamesTheDimensionsAndTheLabel) {
    // The first size is the numbers per point, the second the points, stored one after another: 2
    // by 2 gives the rows 1,2 and 3,4.
    const TDoubleMatrix two({1.0, 2.0, 3.0, 4.0}, 2, 2);
    EXPECT_EQ(EmbeddingCsv(two, nullptr, ""), "x,y\n1,2\n3,4\n");
    const TDoubleMatrix three({1.0, 2.0, 3.0, 4.0, 5.0, 6.0}, 3, 2);
    const std::vector<std::string> labels{"a", "b,c"};
    EXPECT_EQ(EmbeddingCsv(three, &labels, "kind"), "d1,d2,d3,kind\n1,2,3,a\n4,5,6,\"b,c\"\n");
}

// What the program writes reads back as the very same doubles and labels.
TEST(EmbeddingCsv, RoundTripsThroughTheReader) {
    // Subnormals such as 1e-310 and fractions with no finite binary form, such as 1/3, expose any
    // digit lost in writing.
    const double awkward[] = {0.1,       1.0 / 3.0,
                              -2.5e-300, 123456789.123456789,
                              -0.0,      std::numeric_limits<double>::denorm_min() * 1e10,
                              6.02e23,   -1.0 / 7.0,
                              1e-310,    -1e308,
                              -5e-324,   0.5};
    const TDoubleMatrix Y(awkward, 2, 6);
    // A reader that trimmed spaces or normalised line ends would alter " four\r" and "six\r\n".
    const std::vector<std::string> labels{"one",     "two, quoted", "\"three\"",
                                          " four\r", "five\nlines", "six\r\n"};
    const TCsvTable t = ReadCsvText(EmbeddingCsv(Y, &labels, "name"), "out.csv", "name");
    ASSERT_EQ(t.Rows, 6);
    ASSERT_EQ(t.Cols, 2);
    EXPECT_EQ(t.ColumnNames, (std::vector<std::string>{"x", "y"}));
    for (size_t i = 0; i < std::size(awkward); ++i)
        EXPECT_EQ(t.Values[i], awkward[i]) << i;
    EXPECT_EQ(t.Labels, labels);
}

} // namespace
} // namespace voralin::cli
