#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <cmath>

#include "WindowTestSupport.h"
#include "demo/WindowFont.h"
#include "demo/ufrmTSNE.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/matrix/ThreadedMatrix.h"
#include "voralin/parallel/MtxThreadPool.h"

using namespace voralin;
using namespace voralin::demo;
using voralin::testing::Control;

namespace {

struct TPlacement {
    const char* name;
    QRect geometry;
};

struct TTrackBarCase {
    const char* trackBar;
    const char* label;
    int min, max, pageStep, position;
};

constexpr TTrackBarCase kTrackBars[] = {
    {"tbPerplexity", "lblPerplexity", 5, 50, 1, 10},
    {"tbIterations", "lblIterations", 5, 6000, 100, 2000},
};

double ColumnMean(const IMatrix& m, int32_t c, int32_t from, int32_t to) {
    double sum = 0.0;
    for (int32_t r = from; r < to; ++r)
        sum += m->GetItems(c, r);
    return sum / (to - from);
}

} // namespace

TEST(WindowLayout, CaptionClientAreaAndControlPlaces) {
    TfrmTSNE w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Voralin"));
    EXPECT_EQ(w.size(), QSize(527, 333));

    const TPlacement placements[] = {
        {"pnlOptions", QRect(0, 0, 209, 333)},    {"pbScatter", QRect(209, 0, 318, 333)},
        {"tbPerplexity", QRect(48, 40, 129, 33)}, {"tbIterations", QRect(48, 112, 129, 33)},
        {"pbProgress", QRect(9, 208, 194, 17)},   {"radGauss", QRect(9, 240, 136, 17)},
        {"radCircle", QRect(9, 263, 113, 17)},    {"btnCreateDataSet", QRect(8, 296, 105, 25)},
        {"btnCalc", QRect(128, 296, 75, 25)},
    };
    for (const TPlacement& p : placements) {
        const QWidget* c = Control<QWidget>(w, p.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->geometry(), p.geometry) << p.name;
    }
    const struct {
        const char* name;
        QPoint pos;
        const char* text;
    } labels[] = {{"Label1", {8, 16}, "Perplexity"},
                  {"lblPerplexity", {9, 42}, "10"},
                  {"Label2", {9, 84}, "Iterations"},
                  {"lblIterations", {9, 114}, "2000"},
                  {"lblProgress", {9, 173}, "---"}};
    for (const auto& l : labels) {
        const QLabel* c = Control<QLabel>(w, l.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->pos(), l.pos) << l.name;
        EXPECT_EQ(c->text(), QString::fromLatin1(l.text)) << l.name;
        // Sized to the text, so nothing of it is cut.
        EXPECT_GE(c->width(), c->sizeHint().width()) << l.name;
    }
    const struct {
        const char* name;
        const char* text;
    } buttons[] = {{"radGauss", "Gauss distribution"},
                   {"radCircle", "Circles"},
                   {"btnCreateDataSet", "Create Dataset"},
                   {"btnCalc", "Calc"}};
    for (const auto& b : buttons)
        EXPECT_EQ(Control<QAbstractButton>(w, b.name)->text(), QString::fromLatin1(b.text));
    EXPECT_TRUE(Control<QRadioButton>(w, "radGauss")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(w, "radCircle")->isChecked());
    EXPECT_TRUE(Control<QPushButton>(w, "btnCalc")->isEnabled());
    EXPECT_EQ(Control<QProgressBar>(w, "pbProgress")->value(), 0);
    // The background is the button face.
    EXPECT_EQ(w.palette().color(QPalette::Window), w.palette().color(QPalette::Button));
}

TEST(WindowLayout, TahomaAtThirteenPixelsWhenInstalled) {
    TfrmTSNE w;
    EXPECT_EQ(w.font().pixelSize(), 13);
    const QFontInfo used(Control<QLabel>(w, "Label1")->font());
    EXPECT_EQ(used.pixelSize(), 13);
    if (QFile::exists(QString::fromLatin1(cWineTahomaFile)))
        EXPECT_EQ(used.family(), QStringLiteral("Tahoma"));
    else
        EXPECT_EQ(used.family(),
                  QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
}

TEST(WindowLayout, TrackBarsRangesDefaultsAndLiveLabels) {
    TfrmTSNE w;
    for (const TTrackBarCase& c : kTrackBars) {
        SCOPED_TRACE(c.trackBar);
        QSlider* tb = Control<QSlider>(w, c.trackBar);
        QLabel* lbl = Control<QLabel>(w, c.label);
        ASSERT_NE(tb, nullptr);
        ASSERT_NE(lbl, nullptr);
        EXPECT_EQ(tb->minimum(), c.min);
        EXPECT_EQ(tb->maximum(), c.max);
        EXPECT_EQ(tb->pageStep(), c.pageStep);
        EXPECT_EQ(tb->value(), c.position);
        EXPECT_EQ(tb->tickPosition(), QSlider::NoTicks);
        EXPECT_EQ(lbl->text(), QString::number(c.position));

        // Moving shows at once; positions outside the range cannot be chosen.
        tb->setValue(c.min + 1);
        EXPECT_EQ(lbl->text(), QString::number(c.min + 1));
        tb->setValue(c.max + 1000);
        EXPECT_EQ(tb->value(), c.max);
        EXPECT_EQ(lbl->text(), QString::number(c.max));
        tb->setValue(c.min - 1000);
        EXPECT_EQ(tb->value(), c.min);
        EXPECT_EQ(lbl->text(), QString::number(c.min));
        tb->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(lbl->text(), QString::number(c.min + c.pageStep));
    }
}

TEST(WindowLayout, TheWindowOwnsThePoolAndTheMatrixClass) {
    ASSERT_EQ(GlobalThreadPool(), nullptr);
    DefaultMatrixClass = nullptr;
    {
        TfrmTSNE w;
        EXPECT_NE(GlobalThreadPool(), nullptr);
        EXPECT_EQ(DefaultMatrixClass, TThreadedMatrix::ClassType());
        // One window at a time: a second one would need a second pool.
        EXPECT_THROW(TfrmTSNE second, EAssertionFailed);
        EXPECT_NE(GlobalThreadPool(), nullptr);
    }
    EXPECT_EQ(GlobalThreadPool(), nullptr);
    EXPECT_EQ(DefaultMatrixClass, TDoubleMatrix::ClassType());
    TfrmTSNE again;
    EXPECT_NE(GlobalThreadPool(), nullptr);
}

TEST(WindowDataSet, CreateDatasetOfTheChosenKindAndShowIt) {
    TfrmTSNE w;
    w.show();
    EXPECT_FALSE(w.DataSet());
    EXPECT_TRUE(w.ScatterPts().empty());

    Control<QPushButton>(w, "btnCreateDataSet")->click();
    const IMatrix first = w.DataSet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Width(), 2);
    EXPECT_EQ(first->Height(), 100);
    EXPECT_EQ(w.DisplayedMatrix().get(), first.get());
    EXPECT_EQ(w.ScatterPts(), ScatterPoints(first, 318, 333));
    // Gauss: the halves around (0.5, 0.5) and (-0.5, -0.5) (6 sigma of a mean of 50 draws).
    for (int32_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(ColumnMean(first, c, 0, 50), 0.5, 0.17);
        EXPECT_NEAR(ColumnMean(first, c, 50, 100), -0.5, 0.17);
    }

    Control<QRadioButton>(w, "radCircle")->click();
    Control<QPushButton>(w, "btnCreateDataSet")->click();
    ASSERT_NE(w.DataSet().get(), first.get());
    for (int32_t r = 0; r < 100; ++r) {
        const double radius = std::hypot(w.DataSet()->GetItems(0, r), w.DataSet()->GetItems(1, r));
        EXPECT_NEAR(radius, r < 50 ? 2.1 : 0.3, 0.1 + 1e-12) << "row " << r;
    }
    EXPECT_EQ(w.DisplayedMatrix().get(), w.DataSet().get());
}

TEST(WindowDataSet, ResizingRemapsThePoints) {
    TfrmTSNE w;
    w.show();
    Control<QPushButton>(w, "btnCreateDataSet")->click();
    w.resize(727, 433);
    const QWidget* plot = Control<QWidget>(w, "pbScatter");
    ASSERT_EQ(plot->size(), QSize(518, 433));
    EXPECT_EQ(w.ScatterPts(), ScatterPoints(w.DataSet(), 518, 433));
    // The panel keeps its width and docks over the full height.
    EXPECT_EQ(Control<QWidget>(w, "pnlOptions")->geometry(), QRect(0, 0, 209, 433));
}
