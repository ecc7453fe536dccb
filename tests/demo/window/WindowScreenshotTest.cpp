// The window after a calculation, as a person sees it: the screenshot is kept beside the test
// (tsne-window.png in the test's working directory).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "demo/ufrmTSNE.h"

using namespace voralin;
using namespace voralin::demo;
using voralin::testing::Control;
using voralin::testing::WaitForCalculation;

namespace {

// Pixels of one dot's fill (a 3 x 3 square inside its outline).
constexpr int kDotFill = 9;

struct TBlob {
    int area = 0;
    double x = 0.0;
    double y = 0.0;
};

// 4-connected regions of exactly colour c inside r.
std::vector<TBlob> Blobs(const QImage& img, const QRect& r, QRgb c) {
    std::vector<char> seen(static_cast<size_t>(img.width()) * img.height(), 0);
    std::vector<TBlob> blobs;
    for (int y0 = r.top(); y0 <= r.bottom(); ++y0)
        for (int x0 = r.left(); x0 <= r.right(); ++x0) {
            if (seen[y0 * img.width() + x0] || img.pixel(x0, y0) != c) continue;
            TBlob b;
            std::vector<QPoint> todo{{x0, y0}};
            seen[y0 * img.width() + x0] = 1;
            while (!todo.empty()) {
                const QPoint p = todo.back();
                todo.pop_back();
                ++b.area;
                b.x += p.x();
                b.y += p.y();
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (!r.contains(q) || seen[q.y() * img.width() + q.x()] || img.pixel(q) != c)
                        continue;
                    seen[q.y() * img.width() + q.x()] = 1;
                    todo.push_back(q);
                }
            }
            b.x /= b.area;
            b.y /= b.area;
            blobs.push_back(b);
        }
    return blobs;
}

// Dots in the blobs: a dot adds at most kDotFill pixels of its colour, so a blob of area a holds
// at least ceil(a / kDotFill) dots (overlapping ones merge; a dot partly covered by a later one
// of the other colour, or cut at the edge, still counts once).
int DotCount(const std::vector<TBlob>& blobs) {
    int n = 0;
    for (const TBlob& b : blobs)
        n += (b.area + kDotFill - 1) / kDotFill;
    return n;
}

// For a failure message: the points whose dots share a pixel, which a screen cannot tell apart.
std::string CoincidentDots(const std::vector<TScatterPoint>& pts) {
    std::string out = "points on top of each other:";
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = i + 1; j < pts.size(); ++j)
            if (std::abs(pts[i].X - pts[j].X) < 3 && std::abs(pts[i].Y - pts[j].Y) < 3) {
                out += ' ';
                out += std::to_string(i);
                out += '/';
                out += std::to_string(j);
            }
    return out;
}

int CountColour(const QImage& img, const QRect& r, QRgb c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixel(x, y) == c;
    return n;
}

// Text lines in r: bands of rows holding dark pixels, separated by rows without.
int TextLines(const QImage& img, const QRect& r) {
    int bands = 0;
    bool inBand = false;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        bool ink = false;
        for (int x = r.left(); x <= r.right() && !ink; ++x)
            ink = qGray(img.pixel(x, y)) < 100;
        if (ink && !inBand) ++bands;
        inBand = ink;
    }
    return bands;
}

} // namespace

TEST(WindowScreenshot, AfterARunTwoSeparateGroupsOfFiftyDotsAndTwoLinesOfProgress) {
    TfrmTSNE w;
    w.show();
    Control<QPushButton>(w, "btnCalc")->click();
    ASSERT_TRUE(WaitForCalculation(w));

    const QImage img = w.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(img.size(), QSize(527, 333));
    const QString file = QDir::current().absoluteFilePath(QStringLiteral("tsne-window.png"));
    ASSERT_TRUE(img.save(file));
    std::cout << "screenshot: " << file.toStdString() << "\n";

    const QRect plot = Control<QWidget>(w, "pbScatter")->geometry();
    const QRect all = img.rect();
    const QRgb red = qRgb(255, 0, 0);
    const QRgb blue = qRgb(0, 0, 255);
    // Every dot inside the plot area, none on the panel.
    EXPECT_EQ(CountColour(img, all, red), CountColour(img, plot, red));
    EXPECT_EQ(CountColour(img, all, blue), CountColour(img, plot, blue));

    const std::vector<TBlob> reds = Blobs(img, plot, red);
    const std::vector<TBlob> blues = Blobs(img, plot, blue);
    EXPECT_EQ(DotCount(reds), 50) << CoincidentDots(w.ScatterPts());
    EXPECT_EQ(DotCount(blues), 50) << CoincidentDots(w.ScatterPts());

    // Apart: along the line through the two groups' centres, every red dot lies before every
    // blue one.
    ASSERT_FALSE(reds.empty());
    ASSERT_FALSE(blues.empty());
    auto centre = [](const std::vector<TBlob>& bs) {
        QPointF c;
        for (const TBlob& b : bs)
            c += QPointF(b.x, b.y);
        return c / static_cast<double>(bs.size());
    };
    const QPointF cRed = centre(reds);
    const QPointF axis = centre(blues) - cRed;
    auto along = [&](const TBlob& b) {
        return (b.x - cRed.x()) * axis.x() + (b.y - cRed.y()) * axis.y();
    };
    double lastRed = -INFINITY;
    double firstBlue = INFINITY;
    for (const TBlob& b : reds)
        lastRed = std::max(lastRed, along(b));
    for (const TBlob& b : blues)
        firstBlue = std::min(firstBlue, along(b));
    EXPECT_LT(lastRed, firstBlue);

    // The progress label: two lines of text, the last iteration's.
    const QLabel* progress = Control<QLabel>(w, "lblProgress");
    const QRect label(progress->mapTo(&w, QPoint(0, 0)), progress->size());
    EXPECT_EQ(TextLines(img, label), 2);
    EXPECT_TRUE(progress->text().startsWith(QStringLiteral("iter: 2000, cost: ")));
    EXPECT_TRUE(progress->text().endsWith(QStringLiteral("ms")));
}
