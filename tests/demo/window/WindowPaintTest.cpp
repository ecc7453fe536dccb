// What the plot draws, pixel by pixel.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <array>

#include "WindowTestSupport.h"
#include "demo/ufrmTSNE.h"

using namespace voralin;
using namespace voralin::demo;
using voralin::testing::Control;

namespace {

const QRgb kGrey = qRgb(128, 128, 128);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);

// A dot on its point: ' ' background, 'o' outline, 'f' fill.
constexpr std::array<const char*, 5> kDot = {" ooo ", "offfo", "offfo", "offfo", " ooo "};

IMatrix Points(std::initializer_list<std::array<double, 2>> pts) {
    IMatrix m(new TDoubleMatrix(2, static_cast<int32_t>(pts.size()), 0.0));
    int32_t r = 0;
    for (const auto& p : pts) {
        m->SetItems(0, r, p[0]);
        m->SetItems(1, r, p[1]);
        ++r;
    }
    return m;
}

QImage PlotImage(const TfrmTSNE& w) {
    return Control<QWidget>(w, "pbScatter")->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb Background(const TfrmTSNE& w) {
    return w.palette().color(QPalette::Window).rgb();
}

} // namespace

TEST(WindowPaint, FiveByFiveDotsGreyOutlinedRedThenBlueInRowOrder) {
    TfrmTSNE w;
    w.show();
    // Five points: the first two red, the last three blue; the last lies on the second.
    w.SetDataSet(Points({{0, 0}, {1, 1}, {0.5, 0.5}, {0, 1}, {1, 1}}));
    const QImage img = PlotImage(w);
    const std::vector<TScatterPoint>& pts = w.ScatterPts();
    ASSERT_EQ(pts.size(), 5u);
    const QRgb fills[] = {kRed, kBlue, kBlue, kBlue, kBlue};

    QImage expected(img.size(), QImage::Format_RGB32);
    expected.fill(Background(w));
    for (size_t i = 0; i < pts.size(); ++i)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const char kind = kDot[dy + 2][dx + 2];
                if (kind == ' ') continue;
                expected.setPixel(pts[i].X + dx, pts[i].Y + dy, kind == 'o' ? kGrey : fills[i]);
            }
    int wrong = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != expected.pixel(x, y) && ++wrong <= 10)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex
                              << img.pixel(x, y) << ", expected " << expected.pixel(x, y);
    EXPECT_EQ(wrong, 0);
}

// Points at the extremes of the data keep their whole dot inside the plot: the mapping leaves
// a margin of the dot's radius.
TEST(WindowPaint, DotsAtTheEdgesAreWhole) {
    TfrmTSNE w;
    w.show();
    // Far apart: the mapping's 0.1 data units of margin are a fraction of a pixel here.
    w.SetDataSet(Points({{0, 0}, {1000, 1000}}));
    const QImage img = PlotImage(w);
    int grey = 0, red = 0, blue = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            grey += img.pixel(x, y) == kGrey;
            red += img.pixel(x, y) == kRed;
            blue += img.pixel(x, y) == kBlue;
        }
    // Each dot whole: 12 outline and 9 fill pixels.
    EXPECT_EQ(grey, 24);
    EXPECT_EQ(red, 9);
    EXPECT_EQ(blue, 9);
    for (const TScatterPoint& p : w.ScatterPts()) {
        EXPECT_GE(p.X - 2, 0);
        EXPECT_GE(p.Y - 2, 0);
        EXPECT_LT(p.X + 2, img.width());
        EXPECT_LT(p.Y + 2, img.height());
    }
}

TEST(WindowPaint, NoPointsPaintNothing) {
    TfrmTSNE w;
    w.show();
    const QRgb bg = Background(w);
    const QImage empty = PlotImage(w);
    int painted = 0;
    for (int y = 0; y < empty.height(); ++y)
        for (int x = 0; x < empty.width(); ++x)
            painted += empty.pixel(x, y) != bg;
    EXPECT_EQ(painted, 0);
}
