#include "demo/ufrmTSNE.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "demo/PaintBox.h"
#include "demo/ProgressText.h"
#include "demo/TSNEEvents.h"
#include "demo/WindowFont.h"
#include "voralin/kernels/MtxTimer.h"
#include "voralin/matrix/ThreadedMatrix.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin::demo {

namespace {

constexpr int cPanelWidth = 209;
constexpr int cDotRadius = 2;

struct TTrackBarSettings {
    int min, max, pageSize, position;
};
constexpr TTrackBarSettings cPerplexityRange{5, 50, 1, 10};
constexpr TTrackBarSettings cIterationsRange{5, 6000, 100, 2000};

template <typename T>
T* Named(T* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// A label sized to its text, as the panel's labels are.
QLabel* NewLabel(QWidget* parent, const char* name, int x, int y, const char* text) {
    auto* lbl = Named(new QLabel(QString::fromUtf8(text), parent), name);
    lbl->move(x, y);
    lbl->adjustSize();
    return lbl;
}

void SetLabelText(QLabel* lbl, const QString& text) {
    lbl->setText(text);
    lbl->adjustSize();
}

QSlider* NewTrackBar(QWidget* parent, const char* name, int x, int y, const TTrackBarSettings& s) {
    auto* tb = Named(new QSlider(Qt::Horizontal, parent), name);
    tb->setGeometry(x, y, 129, 33);
    tb->setRange(s.min, s.max);
    tb->setPageStep(s.pageSize);
    tb->setValue(s.position);
    tb->setTickPosition(QSlider::NoTicks);
    return tb;
}

QColor ToQColor(TRGBColor c) {
    return QColor(c.R, c.G, c.B);
}

} // namespace

TfrmTSNE::TfrmTSNE(QWidget* parent) : QWidget(parent) {
    CreateControls();
    FormCreate();
}

TfrmTSNE::~TfrmTSNE() {
    FormDestroy();
}

void TfrmTSNE::CreateControls() {
    setWindowTitle(QString::fromLatin1(cWindowCaption));
    setFont(LoadWindowFont());
    // The button face colour behind everything, the plot's points included.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);
    setAutoFillBackground(true);

    pnlOptions = Named(new QFrame(this), "pnlOptions");
    pnlOptions->setFrameShape(QFrame::NoFrame);
    pnlOptions->setFixedWidth(cPanelWidth);
    pbScatter = Named(new TPaintBox(this), "pbScatter");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pnlOptions);
    layout->addWidget(pbScatter, 1);

    Label1 = NewLabel(pnlOptions, "Label1", 8, 16, "Perplexity");
    lblPerplexity = NewLabel(pnlOptions, "lblPerplexity", 9, 42, "---");
    tbPerplexity = NewTrackBar(pnlOptions, "tbPerplexity", 48, 40, cPerplexityRange);
    Label2 = NewLabel(pnlOptions, "Label2", 9, 84, "Iterations");
    lblIterations = NewLabel(pnlOptions, "lblIterations", 9, 114, "---");
    tbIterations = NewTrackBar(pnlOptions, "tbIterations", 48, 112, cIterationsRange);
    lblProgress = NewLabel(pnlOptions, "lblProgress", 9, 173, "---");
    pbProgress = Named(new QProgressBar(pnlOptions), "pbProgress");
    pbProgress->setGeometry(9, 208, 194, 17);
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    radGauss =
        Named(new QRadioButton(QStringLiteral("Gauss distribution"), pnlOptions), "radGauss");
    radGauss->setGeometry(9, 240, 136, 17);
    radGauss->setChecked(true);
    radCircle = Named(new QRadioButton(QStringLiteral("Circles"), pnlOptions), "radCircle");
    radCircle->setGeometry(9, 263, 113, 17);
    btnCreateDataSet =
        Named(new QPushButton(QStringLiteral("Create Dataset"), pnlOptions), "btnCreateDataSet");
    btnCreateDataSet->setGeometry(8, 296, 105, 25);
    btnCalc = Named(new QPushButton(QStringLiteral("Calc"), pnlOptions), "btnCalc");
    btnCalc->setGeometry(128, 296, 75, 25);

    connect(tbPerplexity, &QSlider::valueChanged, this, [this] { tbPerplexityChange(); });
    connect(tbIterations, &QSlider::valueChanged, this, [this] { tbIterationsChange(); });
    connect(btnCreateDataSet, &QPushButton::clicked, this, [this] { btnCreateDataSetClick(); });
    connect(btnCalc, &QPushButton::clicked, this, [this] { btnCalcClick(); });
    pbScatter->SetOnPaint([this](QPainter& canvas) { pbScatterPaint(canvas); });
    pbScatter->SetOnResize([this] { UpdateScatterPoints(); });

    resize(cClientWidth, cClientHeight);
    layout->activate();
}

void TfrmTSNE::FormCreate() {
    InitMtxThreadPool();
    try {
        UseDefaultMatrixClass();
        tbIterationsChange();
        tbPerplexityChange();
    } catch (...) {
        FinalizeMtxThreadPool();
        throw;
    }
}

void TfrmTSNE::FormDestroy() {
    // The thread first: it must not report into a window, or use a pool, that is going away.
    StopCalculation();
    // Nothing may create matrices of the threaded class once its pool is gone.
    DefaultMatrixClass = TDoubleMatrix::ClassType();
    FinalizeMtxThreadPool();
}

void TfrmTSNE::UseDefaultMatrixClass() {
    // Calculations run on the pool the window owns.
    fMtxCls = TThreadedMatrix::ClassType();
    DefaultMatrixClass = TThreadedMatrix::ClassType();
}

void TfrmTSNE::chkMultithreadedClick() {
    UseDefaultMatrixClass();
}

void TfrmTSNE::tbPerplexityChange() {
    SetLabelText(lblPerplexity, QString::number(tbPerplexity->value()));
}

void TfrmTSNE::tbIterationsChange() {
    SetLabelText(lblIterations, QString::number(tbIterations->value()));
}

void TfrmTSNE::CreateGaussDataSet() {
    fx = demo::CreateGaussDataSet(fMtxCls);
}

void TfrmTSNE::CreateCircleDataSet() {
    fx = demo::CreateCircleDataSet(fMtxCls);
}

void TfrmTSNE::btnCreateDataSetClick() {
    if (radGauss->isChecked())
        CreateGaussDataSet();
    else
        CreateCircleDataSet();
    fydata = fx;
    UpdateScatterPoints();
    pbScatter->update();
}

void TfrmTSNE::SetDataSet(const IMatrix& X) {
    fx = X;
    fydata = fx;
    UpdateScatterPoints();
    pbScatter->update();
}

void TfrmTSNE::UpdateScatterPoints() {
    if (!fydata) {
        fpts.clear();
        return;
    }
    fpts = ScatterPoints(fydata, pbScatter->width(), pbScatter->height());
}

void TfrmTSNE::pbScatterPaint(QPainter& canvas) {
    const int32_t n = static_cast<int32_t>(fpts.size());
    if (n == 0) return;
    canvas.setPen(ToQColor(cPointOutlineColor));
    const QRect area = pbScatter->rect().adjusted(-cDotRadius, -cDotRadius, cDotRadius, cDotRadius);
    for (int32_t i = 0; i < n; ++i) {
        const TScatterPoint& p = fpts[static_cast<size_t>(i)];
        // A point with no pixel (INT32_MIN) or far outside draws nothing, and X - 2 stays defined.
        if (!area.contains(p.X, p.Y)) continue;
        canvas.setBrush(ToQColor(PointFillColor(i, n)));
        // With the one-pixel pen the outline covers X - 2 .. X + 2: a 5 x 5 dot on the point.
        canvas.drawEllipse(
            QRect(p.X - cDotRadius, p.Y - cDotRadius, 2 * cDotRadius, 2 * cDotRadius));
    }
}

void TfrmTSNE::btnCalcClick() {
    fFreq = MtxTimerFrequency();
    btnCalc->setEnabled(false);
    if (!fx) btnCreateDataSet->click();
    // A previous thread may still be releasing its result after its last message.
    fCalcThread.reset();
    ++fRun;
    fMaxIter = tbIterations->value();
    const uint64_t run = fRun;
    fCalcThread = std::make_unique<TTSNECalcThread>(
        tbPerplexity->value(), fMaxIter, fx, TTSNEProgress::Bind<&TfrmTSNE::TSNEProgress>(this),
        [this, run](const std::string& error) {
            QCoreApplication::postEvent(this, new TTSNEDoneEvent(run, error));
        });
    fStart = MtxTimerTicks();
}

void TfrmTSNE::TSNEProgress(TtSNE* /*Sender*/, int32_t iter, double cost, const IMatrix& yMap) {
    // yMap is the engine's live embedding: the message gets its own copy.
    IMatrix copy(yMap->Clone());
    QCoreApplication::postEvent(
        this, new TTSNEProgressEvent(iter == fMaxIter ? 1 : 0, fRun, iter, cost, std::move(copy)));
}

bool TfrmTSNE::event(QEvent* e) {
    if (e->type() == WM_TSNEPROGRESS) {
        WMTSNEProgress(static_cast<const TTSNEProgressEvent&>(*e));
        return true;
    }
    if (e->type() == WM_TSNEDONE) {
        WMTSNEDone(static_cast<const TTSNEDoneEvent&>(*e));
        return true;
    }
    return QWidget::event(e);
}

void TfrmTSNE::WMTSNEProgress(const TTSNEProgressEvent& msg) {
    if (msg.Run != fRun) return;
    fEnd = MtxTimerTicks();
    const double elapsed = ElapsedMilliseconds(fStart, fEnd, fFreq);
    fydata = msg.YMap;
    fCurCost = msg.Cost;
    fCurIter = msg.Iter;
    SetLabelText(lblProgress,
                 QString::fromStdString(ProgressText(fCurIter, fCurCost, elapsed,
                                                     QLocale().decimalPoint().toStdString())));
    UpdateScatterPoints();
    pbScatter->repaint();
    if (msg.WParam != 0) btnCalc->setEnabled(true);
}

void TfrmTSNE::WMTSNEDone(const TTSNEDoneEvent& msg) {
    if (msg.Run != fRun) return;
    // The thread has made its last call: the join is immediate.
    fCalcThread.reset();
    if (!msg.Error.empty()) ShowCalcError(msg.Error);
}

void TfrmTSNE::ShowCalcError(const std::string& error) {
    SetLabelText(lblProgress, QStringLiteral("Calculation failed"));
    btnCalc->setEnabled(true);
    auto* box = Named(
        new QMessageBox(QMessageBox::Warning, windowTitle(),
                        QStringLiteral("The calculation failed: ") + QString::fromStdString(error),
                        QMessageBox::Ok, this),
        "calcErrorBox");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TfrmTSNE::StopCalculation() {
    if (!fCalcThread) return;
    fCalcThread->Terminate();
    fCalcThread.reset();
    // Messages of the stopped run still queued are stale now.
    ++fRun;
    btnCalc->setEnabled(true);
}

void TfrmTSNE::closeEvent(QCloseEvent* e) {
    StopCalculation();
    QWidget::closeEvent(e);
}

} // namespace voralin::demo
