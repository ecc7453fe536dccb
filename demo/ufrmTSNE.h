// The main window: dataset controls and the scatter plot of the dataset or of the embedding that
// a background t-SNE calculation reports every 10 iterations.
#pragma once

#include <QWidget>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "demo/TSNECalcThread.h"
#include "voralin/datasets/DataSets.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/tsne/tSNE.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPainter;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace voralin::demo {

class TNativeWindowWatch;
class TPaintBox;
class TTSNEDoneEvent;
class TTSNEProgressEvent;

// Caption and client size of the window.
inline constexpr char cWindowCaption[] = "Voralin";
inline constexpr int cClientWidth = 527;
inline constexpr int cClientHeight = 333;
// With paced redraws, progress is shown at most once in this many milliseconds: a run of 100
// points and 2000 iterations, done in a tenth of a second, forms in about two.
inline constexpr int cPacedRedrawMs = 10;

// Creating the window creates the process's thread pool, destroying it (or a failed creation)
// destroys the pool again: one window at a time. Closing or destroying the window during a
// calculation stops the calculation and waits for its thread first. When the display server
// destroys the native window, the window closes as on a normal close and the application quits.
class TfrmTSNE final : public QWidget {
    Q_OBJECT

public:
    explicit TfrmTSNE(QWidget* parent = nullptr);
    ~TfrmTSNE() override;
    TfrmTSNE(const TfrmTSNE&) = delete;
    TfrmTSNE& operator=(const TfrmTSNE&) = delete;

    // The event handlers, callable as the controls call them.
    void tbPerplexityChange();
    void tbIterationsChange();
    void btnCreateDataSetClick();
    void btnCalcClick();
    // Asks for a file and opens it as the dataset (OpenDataSetFile).
    void btnOpenDataSetClick();
    void pbScatterPaint(QPainter& canvas);
    void chkMultithreadedClick();

    void UseDefaultMatrixClass();
    // Replaces the dataset by a new draw of fMtxCls; fydata is left as it is.
    void CreateGaussDataSet();
    void CreateCircleDataSet();
    // fpts from fydata and the plot's current size, inside a margin of the dot's radius; the
    // caller repaints.
    void UpdateScatterPoints();

    // Makes X (two columns) the dataset of the next calculation and shows it, as a created
    // dataset is shown. The window keeps the handle; the calculation works on a copy.
    void SetDataSet(const IMatrix& X);
    // Reads a table of numbers (comma, tab or blank separated, with or without a header; text
    // columns such as labels are left out) with the command line's reader and makes it the
    // dataset. False after showing why it cannot be used; the dataset stays as it was.
    bool OpenDataSetFile(const QString& path);

    const IMatrix& DataSet() const noexcept { return fx; }
    const IMatrix& DisplayedMatrix() const noexcept { return fydata; }
    const std::vector<TScatterPoint>& ScatterPts() const noexcept { return fpts; }
    // True from a Calc click until the window has taken the calculation thread's end and shown
    // every progress message it keeps back for paced redraws.
    bool Calculating() const noexcept { return fCalcThread != nullptr || !fPending.empty(); }

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void CreateControls();
    void FormCreate();
    void FormDestroy();
    // Stops a running calculation and waits for its thread; its messages still queued are
    // ignored from then on.
    void StopCalculation();
    // Calculation thread: copies the embedding into a posted message.
    void TSNEProgress(TtSNE* Sender, int32_t iter, double cost, const IMatrix& yMap);
    void WMTSNEProgress(const TTSNEProgressEvent& msg);
    // One progress report as the window shows it.
    struct TProgressReport {
        intptr_t WParam;
        int32_t Iter;
        double Cost;
        IMatrix YMap;
        int64_t Posted;
    };
    void ShowProgress(const TProgressReport& report);
    void ShowNextPending();
    void WMTSNEDone(const TTSNEDoneEvent& msg);
    void ShowCalcError(const std::string& error);
    void ShowWarning(const char* name, const QString& text);
    // The progress label and bar as before any calculation.
    void ClearProgress();
    // The native window is gone: what a close does, then the application ends.
    void NativeWindowGone();

    // Controls; the window owns them as their parent.
    TPaintBox* pbScatter = nullptr;
    QFrame* pnlOptions = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblPerplexity = nullptr;
    QSlider* tbPerplexity = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lblIterations = nullptr;
    QSlider* tbIterations = nullptr;
    QLabel* lblProgress = nullptr;
    QProgressBar* pbProgress = nullptr;
    QRadioButton* radGauss = nullptr;
    QRadioButton* radCircle = nullptr;
    QPushButton* btnCreateDataSet = nullptr;
    QPushButton* btnCalc = nullptr;
    QPushButton* btnOpenDataSet = nullptr;
    // On: reports that come faster than cPacedRedrawMs are shown one by one at that pace, so a
    // short run can be watched forming; the calculation itself runs at full speed.
    QCheckBox* chkPaceRedraws = nullptr;
    QTimer* fPaceTimer = nullptr;

    TDoubleMatrixClass fMtxCls = nullptr;
    IMatrix fx;
    IMatrix fydata;
    std::vector<TScatterPoint> fpts;
    int32_t fMaxIter = 0;
    int64_t fStart = 0;
    int64_t fEnd = 0;
    int64_t fFreq = 1;
    double fCurCost = 0.0;
    int32_t fCurIter = 0;

    // Numbers the calculations; written only while no calculation thread exists, so the thread
    // reads it (and fMaxIter) without a lock.
    uint64_t fRun = 0;
    std::unique_ptr<TTSNECalcThread> fCalcThread;
    std::unique_ptr<TNativeWindowWatch> fNativeWatch;
    // Reports kept back for paced redraws, in order; and when the last one was shown.
    std::deque<TProgressReport> fPending;
    int64_t fLastShown = 0;
    bool fShownInRun = false;
};

} // namespace voralin::demo
