// Calculations through the window with the real engine: the messages it receives, the labels,
// the button, stopping and failing.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "WindowTestSupport.h"
#include "demo/ufrmTSNE.h"
#include "voralin/parallel/MtxThreadPool.h"

using namespace voralin;
using namespace voralin::demo;
using voralin::testing::Control;
using voralin::testing::TProgressRecorder;
using voralin::testing::WaitForCalculation;

namespace {

// Keeps QLocale's default for the test's duration.
class TDefaultLocale {
public:
    explicit TDefaultLocale(const QLocale& l) { QLocale::setDefault(l); }
    ~TDefaultLocale() { QLocale::setDefault(fSaved); }

private:
    QLocale fSaved;
};

class WindowCalc : public ::testing::Test {
protected:
    void SetIterations(int n) { Control<QSlider>(w, "tbIterations")->setValue(n); }
    void ClickCalc() { Control<QPushButton>(w, "btnCalc")->click(); }
    bool CalcEnabled() { return Control<QPushButton>(w, "btnCalc")->isEnabled(); }
    QString Progress() { return Control<QLabel>(w, "lblProgress")->text(); }

    TfrmTSNE w;
    TProgressRecorder recorder{w};
};

} // namespace

TEST_F(WindowCalc, CalcWithoutDatasetCreatesOneOfTheSelectedKindFirst) {
    w.show();
    Control<QRadioButton>(w, "radCircle")->click();
    SetIterations(5);
    ASSERT_FALSE(w.DataSet());
    ClickCalc();
    // Disabled until the last message; the dataset was made before the thread started.
    EXPECT_FALSE(CalcEnabled());
    EXPECT_TRUE(w.Calculating());
    ASSERT_TRUE(w.DataSet());
    for (int32_t r = 0; r < 100; ++r)
        EXPECT_NEAR(std::hypot(w.DataSet()->GetItems(0, r), w.DataSet()->GetItems(1, r)),
                    r < 50 ? 2.1 : 0.3, 0.1 + 1e-12)
            << "row " << r;
    ASSERT_TRUE(WaitForCalculation(w));
    EXPECT_EQ(recorder.Messages.size(), 1u);
}

TEST_F(WindowCalc, FiveIterationsGiveOneFinalMessage) {
    w.show();
    Control<QPushButton>(w, "btnCreateDataSet")->click();
    const IMatrix dataset = w.DataSet();
    const std::vector<double> before = dataset->SubMatrix();
    SetIterations(5);
    ClickCalc();
    ASSERT_TRUE(WaitForCalculation(w));

    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0].WParam, 1);
    EXPECT_EQ(recorder.Messages[0].LParam, 0);
    EXPECT_EQ(recorder.Messages[0].Iter, 5);
    EXPECT_TRUE(CalcEnabled());
    EXPECT_TRUE(Progress().startsWith(QStringLiteral("iter: 5, cost: ")))
        << Progress().toStdString();

    // The window shows the embedding; its own dataset was never touched by the thread.
    ASSERT_TRUE(w.DisplayedMatrix());
    EXPECT_NE(w.DisplayedMatrix().get(), dataset.get());
    EXPECT_EQ(w.DisplayedMatrix()->Width(), 2);
    EXPECT_EQ(w.DisplayedMatrix()->Height(), 100);
    EXPECT_EQ(w.ScatterPts(),
              ScatterPointsInside(w.DisplayedMatrix(), 318, 333, cScatterDotRadius));
    EXPECT_EQ(w.DataSet().get(), dataset.get());
    EXPECT_EQ(dataset->SubMatrix(), before);
}

TEST_F(WindowCalc, TwoThousandIterationsGiveTwoHundredMessagesAndTheFinalText) {
    // The user's decimal separator, here a German one.
    TDefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    w.show();
    ClickCalc();
    ASSERT_TRUE(WaitForCalculation(w));

    ASSERT_EQ(recorder.Messages.size(), 200u);
    for (size_t k = 0; k < recorder.Messages.size(); ++k) {
        EXPECT_EQ(recorder.Messages[k].Iter, 10 * static_cast<int32_t>(k + 1));
        EXPECT_EQ(recorder.Messages[k].WParam, k + 1 == recorder.Messages.size() ? 1 : 0);
    }
    EXPECT_TRUE(CalcEnabled());
    static const QRegularExpression finalText(
        QStringLiteral("^iter: 2000, cost: \\d+,\\d{4} \r\nelapsed: \\d+,\\d{3}ms$"));
    EXPECT_TRUE(finalText.match(Progress()).hasMatch()) << Progress().toStdString();
}

// The progress bar as each progress message arrives, before the window handles it: what the
// message before it left.
class TBarWatch final : public QObject {
public:
    explicit TBarWatch(TfrmTSNE& w) : fBar(*Control<QProgressBar>(w, "pbProgress")) {
        w.installEventFilter(this);
    }
    std::vector<int> Values;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == WM_TSNEPROGRESS) Values.push_back(fBar.value());
        return QObject::eventFilter(watched, e);
    }

private:
    QProgressBar& fBar;
};

// The bar follows the iterations (from 0 at the click to 100 at the last), and a new dataset
// clears the bar and the progress text, which no longer speak of what is shown.
TEST_F(WindowCalc, ProgressBarFollowsTheIterationsAndANewDatasetClearsTheProgress) {
    w.show();
    // Each report shown as it arrives, so that the next one finds the bar it left.
    Control<QCheckBox>(w, "chkPaceRedraws")->setChecked(false);
    SetIterations(400);
    TBarWatch bar(w);
    ClickCalc();
    ASSERT_TRUE(WaitForCalculation(w));
    ASSERT_EQ(recorder.Messages.size(), 40u);
    ASSERT_EQ(bar.Values.size(), 40u);
    EXPECT_EQ(bar.Values[0], 0);
    for (size_t k = 1; k < bar.Values.size(); ++k)
        EXPECT_EQ(bar.Values[k], recorder.Messages[k - 1].Iter * 100 / 400) << k;
    EXPECT_EQ(Control<QProgressBar>(w, "pbProgress")->value(), 100);

    Control<QPushButton>(w, "btnCreateDataSet")->click();
    EXPECT_EQ(Progress(), QStringLiteral("---"));
    EXPECT_EQ(Control<QProgressBar>(w, "pbProgress")->value(), 0);
}

// Every redraw of the plot with the iteration the label shows then, and when it happened.
class TRedrawWatch final : public QObject {
public:
    TRedrawWatch(TfrmTSNE& w) : fLabel(*Control<QLabel>(w, "lblProgress")) {
        Control<QWidget>(w, "pbScatter")->installEventFilter(this);
    }
    std::vector<int> Iters;
    std::vector<std::chrono::steady_clock::time_point> Times;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint && fLabel.text().startsWith(QStringLiteral("iter: "))) {
            const int iter = fLabel.text().mid(6).section(QLatin1Char(','), 0, 0).toInt();
            if (Iters.empty() || Iters.back() != iter) {
                Iters.push_back(iter);
                Times.push_back(std::chrono::steady_clock::now());
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    QLabel& fLabel;
};

// Paced (the default), a run that is over in a fraction of a second is still shown report by
// report, in order, at most one redraw per cPacedRedrawMs: it can be watched forming. The
// window counts as calculating until the last report is shown.
TEST_F(WindowCalc, ShortRunsAreShownFormingAtAPace) {
    w.show();
    ASSERT_TRUE(Control<QCheckBox>(w, "chkPaceRedraws")->isChecked());
    TRedrawWatch redraws(w);
    ClickCalc();
    ASSERT_TRUE(WaitForCalculation(w));
    ASSERT_EQ(redraws.Iters.size(), 200u);
    for (size_t k = 0; k < redraws.Iters.size(); ++k)
        EXPECT_EQ(redraws.Iters[k], 10 * static_cast<int>(k + 1));
    // A timer may fire up to a millisecond early.
    const auto span = redraws.Times.back() - redraws.Times.front();
    EXPECT_GE(span, std::chrono::milliseconds(199 * (cPacedRedrawMs - 1)));
    EXPECT_TRUE(CalcEnabled());
}

TEST_F(WindowCalc, AnEngineErrorIsShownAndCalcComesBack) {
    w.show();
    // All elements equal: the engine cannot normalise the data.
    w.SetDataSet(IMatrix(new TDoubleMatrix(2, 100, 1.0)));
    ClickCalc();
    ASSERT_TRUE(WaitForCalculation(w));

    EXPECT_TRUE(recorder.Messages.empty());
    EXPECT_TRUE(CalcEnabled());
    EXPECT_EQ(Progress(), QStringLiteral("Calculation failed"));
    const auto* box = w.findChild<QMessageBox*>(QStringLiteral("calcErrorBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(QStringLiteral("Error normalizing dataset - empty matrix")))
        << box->text().toStdString();

    // The next calculation on a proper dataset runs as usual.
    Control<QPushButton>(w, "btnCreateDataSet")->click();
    SetIterations(5);
    ClickCalc();
    ASSERT_TRUE(WaitForCalculation(w));
    ASSERT_EQ(recorder.Messages.size(), 1u);
    EXPECT_EQ(recorder.Messages[0].WParam, 1);
}

TEST_F(WindowCalc, ClosingDuringARunStopsTheCalculation) {
    w.show();
    SetIterations(6000);
    ClickCalc();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Messages.empty(); }, 60'000));
    w.close();
    // The thread is stopped and joined before close returns.
    EXPECT_FALSE(w.Calculating());
    EXPECT_TRUE(CalcEnabled());
    const QString shown = Progress();

    // What the thread had posted until it stopped is delivered but no longer shown.
    QTest::qWait(200);
    EXPECT_EQ(Progress(), shown);
    ASSERT_FALSE(recorder.Messages.empty());
    EXPECT_LT(recorder.Messages.back().Iter, 6000);
    EXPECT_EQ(recorder.Messages.back().WParam, 0);
}

TEST_F(WindowCalc, ANewDatasetDuringARunIsShownUntilTheNextMessage) {
    w.show();
    SetIterations(6000);
    ClickCalc();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Messages.empty(); }, 60'000));
    const IMatrix calculated = w.DataSet();
    Control<QPushButton>(w, "btnCreateDataSet")->click();
    ASSERT_NE(w.DataSet().get(), calculated.get());
    EXPECT_EQ(w.DisplayedMatrix().get(), w.DataSet().get());
    EXPECT_TRUE(w.Calculating());

    // The running calculation goes on and the next message shown (paced, it may have been
    // kept back a little) shows its embedding again.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.DisplayedMatrix().get() != w.DataSet().get(); }, 60'000));
    w.close();
}

TEST(WindowCalcLifetime, DestroyingTheWindowDuringARunStopsItFirst) {
    auto w = std::make_unique<TfrmTSNE>();
    TProgressRecorder recorder(*w);
    w->show();
    Control<QSlider>(*w, "tbIterations")->setValue(6000);
    Control<QPushButton>(*w, "btnCalc")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.Messages.empty(); }, 60'000));
    w.reset();
    // The pool went down after the thread; the messages still queued went with the window.
    EXPECT_EQ(GlobalThreadPool(), nullptr);
    QTest::qWait(100);
    TfrmTSNE next;
    EXPECT_NE(GlobalThreadPool(), nullptr);
}
