// The window after a calculation, as a person sees it: the screenshot is kept beside the test
// (tsne-window.png in the test's working directory).
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <algorithm>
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

// Dots in the blobs: a blob holds at least ceil(area / kDotFill) dots, exactly that many while
// no two dots touch (a dot cut at the plot's edge still counts once).
int DotCount(const std::vector<TBlob>& blobs) {
    int n = 0;
    for (const TBlob& b : blobs)
        n += (b.area + kDotFill - 1) / kDotFill;
    return n;
}

// Whether two dots of the point list share fill pixels or touch: a screen cannot show those as
// two dots. Apart by 3 pixels in either direction, each dot keeps a fill region of its own.
bool CoincidentDots(const std::vector<TScatterPoint>& pts) {
    for (size_t i = 0; i < pts.size(); ++i)
        for (size_t j = i + 1; j < pts.size(); ++j)
            if (std::abs(pts[i].X - pts[j].X) < 3 && std::abs(pts[i].Y - pts[j].Y) < 3) return true;
    return false;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Distance from b to the nearest other blob of blobs.
double NearestDistance(const TBlob& b, const std::vector<TBlob>& blobs) {
    double d = INFINITY;
    for (const TBlob& o : blobs)
        if (&o != &b) d = std::min(d, std::hypot(o.x - b.x, o.y - b.y));
    return d;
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
    // The engine starts from a random embedding, and some runs end with dots on top of each
    // other on the screen: calculate again until the dots of a run are apart, then check how
    // that run looks.
    constexpr int kMaxRuns = 20;
    int runs = 0;
    do {
        Control<QPushButton>(w, "btnCalc")->click();
        ASSERT_TRUE(WaitForCalculation(w));
        ++runs;
    } while (CoincidentDots(w.ScatterPts()) && runs < kMaxRuns);
    ASSERT_FALSE(CoincidentDots(w.ScatterPts())) << "no run of " << kMaxRuns << " with dots apart";
    std::cout << "runs until the dots were apart: " << runs << "\n";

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
    EXPECT_EQ(DotCount(reds), 50);
    EXPECT_EQ(DotCount(blues), 50);

    // Apart: a dot is near the other group when a dot of that group is closer than twice the
    // typical distance of a dot to its nearest neighbour in its own group. A run may leave a
    // stray point among the other group (it and a few dots around it are near), never more.
    ASSERT_GE(reds.size(), 2u);
    ASSERT_GE(blues.size(), 2u);
    std::vector<double> ownGaps;
    for (const auto* group : {&reds, &blues})
        for (const TBlob& b : *group)
            ownGaps.push_back(NearestDistance(b, *group));
    const double near = 2 * Median(ownGaps);
    for (const auto* group : {&reds, &blues}) {
        const auto* other = group == &reds ? &blues : &reds;
        int nearOther = 0;
        for (const TBlob& b : *group)
            nearOther += NearestDistance(b, *other) < near;
        EXPECT_LE(nearOther, 4) << (group == &reds ? "red" : "blue")
                                << " dots near the other group";
    }

    // The progress label: two lines of text, the last iteration's.
    const QLabel* progress = Control<QLabel>(w, "lblProgress");
    const QRect label(progress->mapTo(&w, QPoint(0, 0)), progress->size());
    EXPECT_EQ(TextLines(img, label), 2);
    EXPECT_TRUE(progress->text().startsWith(QStringLiteral("iter: 2000, cost: ")));
    EXPECT_TRUE(progress->text().endsWith(QStringLiteral("ms")));
}
