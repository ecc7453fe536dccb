#include "cli/ScatterPlot.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>
#include <set>
#include <utility>

namespace voralin::cli {
namespace {

QImage Decode(const std::string& png) {
    QImage img;
    EXPECT_TRUE(img.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                 static_cast<int>(png.size()), "PNG"));
    return img;
}

// Pixels of exactly this colour, and where they lie.
struct TColourArea {
    int64_t count = 0;
    int minX = INT32_MAX, maxX = -1, minY = INT32_MAX, maxY = -1;
};

template <typename Pred>
TColourArea AreaWhere(const QImage& img, Pred pred) {
    TColourArea a;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (pred(img.pixelColor(x, y))) {
                ++a.count;
                a.minX = std::min(a.minX, x);
                a.maxX = std::max(a.maxX, x);
                a.minY = std::min(a.minY, y);
                a.maxY = std::max(a.maxY, y);
            }
    return a;
}

TColourArea AreaOf(const QImage& img, QColor c) {
    return AreaWhere(img, [c](QColor p) { return p == c; });
}

TColourArea DarkGreyArea(const QImage& img) {
    return AreaWhere(img, [](QColor p) {
        return p.red() == p.green() && p.green() == p.blue() && p.red() < 100;
    });
}

// Two groups of points: the first near (0, 0), the second near (10, 10).
IMatrix TwoGroups(int32_t n) {
    IMatrix Y(new TDoubleMatrix(2, n));
    for (int32_t r = 0; r < n; ++r) {
        const double base = r < n / 2 ? 0.0 : 10.0;
        (*Y)(0, r) = base + 0.1 * (r % 5);
        (*Y)(1, r) = base + 0.1 * (r % 7);
    }
    return Y;
}

// Two labelled classes: red and blue dots where their points lie, whole and clear of the legend's
// white box at the top right, which names both, red first.
TEST(ScatterPlot, TwoClassesAreRedAndBlueWhereTheirPointsLieBesideALegend) {
    const TOffscreenGui gui;
    const IMatrix Y = TwoGroups(40);
    std::vector<std::string> labels;
    for (int r = 0; r < 40; ++r)
        labels.emplace_back(r < 20 ? "a-low" : "b-high");
    const QImage img = Decode(RenderScatter(*Y, ClassesOf(labels), 636, 666, TPlotFormat::Png));
    ASSERT_EQ(img.width(), 636);
    ASSERT_EQ(img.height(), 666);
    const TColourArea legend = AreaOf(img, QColor(255, 255, 255));
    ASSERT_GT(legend.count, 100);
    EXPECT_GT(legend.minX, img.width() / 2);
    EXPECT_LT(legend.maxY, img.height() / 4);
    const auto inPoints = [&](QColor c) {
        return AreaWhere(img.copy(0, 0, legend.minX, img.height()),
                         [c](QColor p) { return p == c; });
    };
    const TColourArea red = inPoints(QColor(255, 0, 0));
    const TColourArea blue = inPoints(QColor(0, 0, 255));
    ASSERT_GT(red.count, 40);
    ASSERT_GT(blue.count, 40);
    // Larger y is drawn higher: the low group is bottom left, the high one top right, and
    // every dot stays whole inside the picture and left of the legend's column.
    EXPECT_LT(red.maxX, legend.minX / 2);
    EXPECT_GT(red.minY, img.height() / 2);
    EXPECT_GT(blue.minX, legend.minX / 2);
    EXPECT_LT(blue.maxY, img.height() / 2);
    EXPECT_GT(red.minX, 0);
    EXPECT_LT(red.maxY, img.height() - 1);
    EXPECT_GT(blue.minY, 0);
    EXPECT_LT(blue.maxX, legend.minX - 1);
    // The legend's swatches: red above blue.
    const TColourArea legendRed = AreaOf(
        img.copy(legend.minX, 0, img.width() - legend.minX, legend.maxY + 1), QColor(255, 0, 0));
    const TColourArea legendBlue = AreaOf(
        img.copy(legend.minX, 0, img.width() - legend.minX, legend.maxY + 1), QColor(0, 0, 255));
    ASSERT_GT(legendRed.count, 0);
    ASSERT_GT(legendBlue.count, 0);
    EXPECT_LT(legendRed.maxY, legendBlue.minY);
    // The window's background is all there is besides the dots.
    EXPECT_EQ(img.pixelColor(legend.minX / 2, img.height() / 2), QColor(240, 240, 240));
}

TEST(ScatterPlot, ManyClassesGetDistinctColoursAndALegend) {
    const TOffscreenGui gui;
    const int32_t numClasses = 15;
    TDoubleMatrix Y(2, numClasses * 4);
    std::vector<std::string> labels;
    for (int32_t r = 0; r < Y.Height(); ++r) {
        const int32_t k = r % numClasses;
        Y(0, r) = k;
        Y(1, r) = (k * 7) % numClasses + 0.01 * r;
        labels.push_back("class " + std::to_string(k));
    }
    const TPointClasses classes = ClassesOf(labels);
    ASSERT_EQ(classes.Names.size(), size_t(numClasses));
    std::set<std::tuple<int, int, int>> colours;
    for (int32_t k = 0; k < numClasses; ++k) {
        const TRGBColor c = ClassColor(k);
        colours.emplace(c.R, c.G, c.B);
    }
    EXPECT_EQ(colours.size(), size_t(numClasses));

    const QImage img = Decode(RenderScatter(Y, classes, 400, 300, TPlotFormat::Png));
    ASSERT_EQ(img.size(), QSize(400, 300));
    for (int32_t k = 0; k < numClasses; ++k) {
        const TRGBColor c = ClassColor(k);
        EXPECT_GT(AreaOf(img, QColor(c.R, c.G, c.B)).count, 0) << k;
    }
    // The legend's text: dark grey pixels, which neither dots nor their grey rims have, in the
    // top right corner.
    const TColourArea text = DarkGreyArea(img);
    EXPECT_GT(text.count, 100);
    EXPECT_GT(text.minX, img.width() / 2);
}

TEST(ScatterPlot, UnlabelledPointsAreOneClassWithNoLegend) {
    const TOffscreenGui gui;
    const IMatrix Y = TwoGroups(20);
    const QImage img = Decode(RenderScatter(*Y, OneClass(20), 320, 320, TPlotFormat::Png));
    EXPECT_GT(AreaOf(img, QColor(255, 0, 0)).count, 20);
    EXPECT_EQ(AreaOf(img, QColor(0, 0, 255)).count, 0);
    EXPECT_EQ(DarkGreyArea(img).count, 0);
    EXPECT_EQ(AreaOf(img, QColor(255, 255, 255)).count, 0);
}

// Classes are numbered in the legend's order: by value when every label is a number, else as
// text; each row keeps its label.
TEST(ScatterPlot, ClassesAreNumberedInSortedOrder) {
    const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
        {{"b", "a", "b", "c", "a"}, {"a", "b", "c"}},
        {{"10", "9", "2", "10"}, {"2", "9", "10"}},
        {{"0.25", "-1.5", "3", "1e1"}, {"-1.5", "0.25", "3", "1e1"}},
        // Equal numbers in two spellings stay two classes, in text order.
        {{"1.0", "1", "0"}, {"0", "1", "1.0"}},
        // One label that is no number: all are sorted as text.
        {{"10", "9", "x", ""}, {"", "10", "9", "x"}},
        {{"nan", "2", "10"}, {"10", "2", "nan"}},
    };
    for (const auto& [labels, names] : cases) {
        const TPointClasses c = ClassesOf(labels);
        EXPECT_EQ(c.Names, names);
        ASSERT_EQ(c.ClassOf.size(), labels.size());
        for (size_t r = 0; r < labels.size(); ++r)
            EXPECT_EQ(c.Names.at(static_cast<size_t>(c.ClassOf[r])), labels[r]);
    }
}

} // namespace
} // namespace voralin::cli
