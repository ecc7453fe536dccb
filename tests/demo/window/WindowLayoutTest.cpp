/*
 * Checks the window as it stands without a calculation: where its controls sit, how the track bars
 * drive their labels, and how a dataset gets from a button or a table file into the plot. Each
 * test builds its own window and reads it through its child controls and its accessors for the
 * dataset, the displayed matrix and the scatter points. The windows share the global thread pool
 * and the default matrix class, so a window has to be destroyed before the next one is built.
 * Datasets are compared by pointer where the question is whether the window replaced or kept one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <cmath>
#include <cstdlib>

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

// An expected place as x, y, width and height, relative to the control's parent as
// QWidget::geometry reports it.
struct TPlacement {
    const char* name;
    QRect geometry;
};

// A track bar, the label that mirrors it, and its expected range, page step and starting position.
struct TTrackBarCase {
    const char* trackBar;
    const char* label;
    int min, max, pageStep, position;
};

constexpr TTrackBarCase kTrackBars[] = {
    {"tbPerplexity", "lblPerplexity", 5, 50, 1, 10},
    {"tbIterations", "lblIterations", 5, 6000, 100, 2000},
};

// Mean of column c over the rows from up to but not including to. The range must not be empty, or
// the division gives NaN.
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
    // QWidget::size leaves out the window frame, so this is the client area: 209 pixels of panel
    // plus 318 of plot make the 527.
    EXPECT_EQ(w.size(), QSize(527, 333));

    const TPlacement placements[] = {
        {"pnlOptions", QRect(0, 0, 209, 333)},    {"pbScatter", QRect(209, 0, 318, 333)},
        {"tbPerplexity", QRect(48, 40, 129, 33)}, {"tbIterations", QRect(48, 112, 129, 33)},
        {"pbProgress", QRect(9, 208, 194, 17)},   {"radGauss", QRect(9, 240, 136, 17)},
        {"radCircle", QRect(9, 263, 113, 17)},    {"btnCreateDataSet", QRect(8, 296, 105, 25)},
        {"btnCalc", QRect(128, 296, 75, 25)},     {"btnOpenDataSet", QRect(128, 259, 75, 25)},
    };
    for (const TPlacement& p : placements) {
        const QWidget* c = Control<QWidget>(w, p.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->geometry(), p.geometry) << p.name;
    }
    // Labels are checked by position only, since their width follows from the font in use.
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
                   {"btnCalc", "Calc"},
                   {"btnOpenDataSet", "Open..."}};
    // Radio and push buttons share the base QAbstractButton, so one table serves both.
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
    // QFontInfo tells which font was really matched, while font() only repeats what was requested;
    // a missing family shows up only here.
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
    // The iterations bar, for example, goes to 6, is held at 6000 when 7000 is asked for, falls
    // back to 5 when -995 is asked for, and one page step then gives 105.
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
        // Starts from the minimum left by the step before, so the expected value is exactly one
        // page step above it.
        tb->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(lbl->text(), QString::number(c.min + c.pageStep));
    }
}

TEST(WindowLayout, TheWindowOwnsThePoolAndTheMatrixClass) {
    // Holds only if every window of earlier tests in this process is already destroyed.
    ASSERT_EQ(GlobalThreadPool(), nullptr);
    // Cleared first, so that the check inside the block proves the window's constructor sets the
    // class.
    DefaultMatrixClass = nullptr;
    {
        TfrmTSNE w;
        EXPECT_NE(GlobalThreadPool(), nullptr);
        EXPECT_EQ(DefaultMatrixClass, TThreadedMatrix::ClassType());
        // One window at a time: a second one would need a second pool.
        EXPECT_THROW(TfrmTSNE second, EAssertionFailed);
        // The failed construction must leave the first window's pool in place.
        EXPECT_NE(GlobalThreadPool(), nullptr);
    }
    EXPECT_EQ(GlobalThreadPool(), nullptr);
    // The destructor leaves the plain matrix class, not the null that was there before the window.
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
    // Keeps hold of the first matrix, so that the comparison after the second click is against a
    // matrix that still exists.
    const IMatrix first = w.DataSet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Width(), 2);
    EXPECT_EQ(first->Height(), 100);
    EXPECT_EQ(w.DisplayedMatrix().get(), first.get());
    // 318 by 333 is the plot's size at startup; the expected points come from the same mapping, so
    // this checks what the window passes to it, not the mapping itself.
    EXPECT_EQ(w.ScatterPts(), ScatterPointsInside(first, 318, 333, cScatterDotRadius));
    // Gauss: the halves around (0.5, 0.5) and (-0.5, -0.5) (6 sigma of a mean of 50 draws).
    for (int32_t c = 0; c < 2; ++c) {
        // With a standard deviation of 0.2 per draw, six sigma of the mean is 6 * 0.2 / sqrt(50),
        // about 0.17.
        EXPECT_NEAR(ColumnMean(first, c, 0, 50), 0.5, 0.17);
        EXPECT_NEAR(ColumnMean(first, c, 50, 100), -0.5, 0.17);
    }

    Control<QRadioButton>(w, "radCircle")->click();
    Control<QPushButton>(w, "btnCreateDataSet")->click();
    ASSERT_NE(w.DataSet().get(), first.get());
    for (int32_t r = 0; r < 100; ++r) {
        const double radius = std::hypot(w.DataSet()->GetItems(0, r), w.DataSet()->GetItems(1, r));
        // The first 50 rows lie on the outer ring, the rest on the inner one, each within 0.1 of
        // its radius; the 1e-12 allows for rounding in hypot.
        EXPECT_NEAR(radius, r < 50 ? 2.1 : 0.3, 0.1 + 1e-12) << "row " << r;
    }
    EXPECT_EQ(w.DisplayedMatrix().get(), w.DataSet().get());
}

// A table of one's own through the command line's reader: its columns of numbers become the
// dataset, shown at once; text columns (labels) are left out. What cannot be used is said in
// a box, and the dataset stays.
TEST(WindowDataSet, ATableOfOnesOwnBecomesTheDataset) {
    TfrmTSNE w;
    w.show();
    const QString dir = QDir::temp().filePath(QStringLiteral("voralin-window-XXXXXX"));
    QByteArray pattern = dir.toLocal8Bit();
    // mkdtemp replaces the X's in the buffer itself, so it needs a writable copy, and the folder's
    // name is read back from it afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const QString folder = QString::fromLocal8Bit(pattern);
    // Returns the full path. The QFile is closed as the lambda ends, so the text is on disk before
    // the window reads it.
    const auto write = [&](const char* name, const char* text) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    const QString good =
        write("iris.tsv", "length\tspecies\twidth\n5.1\tsetosa\t3.5\n7.0\tversicolor\t3.2\n"
                          "6.3\tvirginica\t3.3\n");
    ASSERT_TRUE(w.OpenDataSetFile(good));
    ASSERT_TRUE(w.DataSet());
    // Values run row by row: the species column is dropped, so the first row 5.1, setosa, 3.5
    // becomes 5.1, 3.5.
    EXPECT_EQ(w.DataSet()->SubMatrix(), (std::vector<double>{5.1, 3.5, 7.0, 3.2, 6.3, 3.3}));
    EXPECT_EQ(w.DataSet()->Width(), 2);
    EXPECT_EQ(w.DisplayedMatrix().get(), w.DataSet().get());
    EXPECT_EQ(w.ScatterPts().size(), 3u);
    const IMatrix kept = w.DataSet();

    // A row that is too short, a table left with one numeric column once its text column is
    // dropped, and a file that was never written.
    const std::pair<QString, const char*> bad[] = {
        {write("ragged.csv", "a,b\n1,2\n3\n"), "ragged.csv, line 3: 1 columns where line 1 has 2"},
        {write("one.csv", "a,kind\n1,x\n2,y\n"), "the plot needs two columns of numbers"},
        {folder + QStringLiteral("/missing.csv"), "Cannot open missing.csv"},
    };
    for (const auto& [path, message] : bad) {
        EXPECT_FALSE(w.OpenDataSetFile(path)) << message;
        const auto* box = w.findChild<QMessageBox*>(QStringLiteral("openErrorBox"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(QString::fromLatin1(message)))
            << box->text().toStdString();
        // Removes the box from the window, so that the next findChild can only find the box of the
        // next failure.
        delete box;
        // The same pointer as before, so a failed open neither replaces nor clears the dataset.
        EXPECT_EQ(w.DataSet().get(), kept.get());
    }
    QDir(folder).removeRecursively();
}

TEST(WindowDataSet, ResizingRemapsThePoints) {
    TfrmTSNE w;
    w.show();
    Control<QPushButton>(w, "btnCreateDataSet")->click();
    w.resize(727, 433);
    const QWidget* plot = Control<QWidget>(w, "pbScatter");
    // The plot takes all the growth: 727 - 209 = 518 wide and the full 433 high.
    ASSERT_EQ(plot->size(), QSize(518, 433));
    // The dataset is the same; only the plot size given to the mapping has changed, so points kept
    // from the old size would fail here.
    EXPECT_EQ(w.ScatterPts(), ScatterPointsInside(w.DataSet(), 518, 433, cScatterDotRadius));
    // The panel keeps its width and docks over the full height.
    EXPECT_EQ(Control<QWidget>(w, "pnlOptions")->geometry(), QRect(0, 0, 209, 433));
}
