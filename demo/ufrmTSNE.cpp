/*
 * Runs the t-SNE window: its handlers replace the dataset or start a calculation thread, which
 * reports back by posting events, so the widgets are changed on the GUI thread. event() passes a
 * progress event to WMTSNEProgress, which shows it or queues it in fPending for fPaceTimer, and a
 * done event to WMTSNEDone, which joins the thread. Both drop an event whose run number differs
 * from fRun. The plot goes from matrix to pixels in steps: fydata is set, UpdateScatterPoints
 * derives fpts from it, and pbScatterPaint draws fpts.
 */
#include "demo/ufrmTSNE.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QTimer>

#include "demo/NativeWindowWatch.h"
#include "demo/PaintBox.h"
#include "demo/ProgressText.h"
#include "demo/TSNEEvents.h"
#include "demo/WindowFont.h"
#include "voralin/datasets/CsvTable.h"
#include "voralin/datasets/LineReader.h"
#include "voralin/kernels/MtxTimer.h"
#include "voralin/matrix/ThreadedMatrix.h"
#include "voralin/parallel/MtxThreadPool.h"

namespace voralin::demo {

namespace {

constexpr int cPanelWidth = 209;
constexpr int cDotRadius = cScatterDotRadius;

// Returns its argument with its own type, so a control can be created, named and assigned in one
// expression.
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
    // The panel has no layout to resize its labels, so a text longer than the last would be cut
    // off without this.
    lbl->adjustSize();
}

QSlider* NewTrackBar(QWidget* parent, const char* name, int x, int y, const TTrackBarSettings& s) {
    auto* tb = Named(new QSlider(Qt::Horizontal, parent), name);
    tb->setGeometry(x, y, 129, 33);
    tb->setRange(s.Min, s.Max);
    tb->setPageStep(s.PageSize);
    // Comes after setRange because a slider clamps its value to the range it has at that moment.
    tb->setValue(s.Position);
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
    // Comes last, since the callback uses the button and the timer that CreateControls makes.
    fNativeWatch = std::make_unique<TNativeWindowWatch>(*this, [this] { NativeWindowGone(); });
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
    // The stretch factor gives the plot what the fixed panel leaves: 527 - 209 = 318 pixels of
    // width at the initial size.
    layout->addWidget(pbScatter, 1);

    Label1 = NewLabel(pnlOptions, "Label1", 8, 16, "Perplexity");
    lblPerplexity = NewLabel(pnlOptions, "lblPerplexity", 9, 42, "---");
    tbPerplexity = NewTrackBar(pnlOptions, "tbPerplexity", 48, 40, cPerplexityTrackBar);
    Label2 = NewLabel(pnlOptions, "Label2", 9, 84, "Iterations");
    lblIterations = NewLabel(pnlOptions, "lblIterations", 9, 114, "---");
    tbIterations = NewTrackBar(pnlOptions, "tbIterations", 48, 112, cIterationsTrackBar);
    lblProgress = NewLabel(pnlOptions, "lblProgress", 9, 173, "---");
    pbProgress = Named(new QProgressBar(pnlOptions), "pbProgress");
    pbProgress->setGeometry(9, 208, 194, 17);
    pbProgress->setRange(0, 100);
    pbProgress->setValue(0);
    pbProgress->setTextVisible(false);
    // Radio buttons with the same parent exclude each other, so one check here is enough to keep a
    // single kind of dataset chosen.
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
    btnOpenDataSet =
        Named(new QPushButton(QStringLiteral("Open..."), pnlOptions), "btnOpenDataSet");
    btnOpenDataSet->setGeometry(128, 259, 75, 25);
    chkPaceRedraws = Named(new QCheckBox(QStringLiteral("Show short runs forming"), pnlOptions),
                           "chkPaceRedraws");
    chkPaceRedraws->setGeometry(9, 150, 194, 17);
    chkPaceRedraws->setChecked(true);
    fPaceTimer = new QTimer(this);
    // Single shot, because ShowNextPending starts it again only while reports wait; the pause thus
    // runs from the end of one redraw.
    fPaceTimer->setSingleShot(true);
    fPaceTimer->setTimerType(Qt::PreciseTimer);
    connect(fPaceTimer, &QTimer::timeout, this, [this] { ShowNextPending(); });

    connect(tbPerplexity, &QSlider::valueChanged, this, [this] { tbPerplexityChange(); });
    connect(tbIterations, &QSlider::valueChanged, this, [this] { tbIterationsChange(); });
    connect(btnCreateDataSet, &QPushButton::clicked, this, [this] { btnCreateDataSetClick(); });
    connect(btnCalc, &QPushButton::clicked, this, [this] { btnCalcClick(); });
    connect(btnOpenDataSet, &QPushButton::clicked, this, [this] { btnOpenDataSetClick(); });
    pbScatter->SetOnPaint([this](QPainter& canvas) { pbScatterPaint(canvas); });
    // The points are stored in pixels of the plot, so a new size makes them all out of date.
    pbScatter->SetOnResize([this] { UpdateScatterPoints(); });

    resize(cClientWidth, cClientHeight);
    // Applies the layout now, so that the plot has its real size even before the window is shown.
    layout->activate();
}

void TfrmTSNE::FormCreate() {
    InitMtxThreadPool();
    try {
        UseDefaultMatrixClass();
        // The sliders got their values before their signals were connected, so the two labels
        // still read "---" until these calls.
        tbIterationsChange();
        tbPerplexityChange();
    } catch (...) {
        // A constructor that throws gets no destructor call, so FormDestroy would not run and the
        // pool has to be released here.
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
    // This one is not a member and outlives the window, which is why FormDestroy sets it back.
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
    // The qualifier is needed: the bare name would find this method, which takes no argument.
    fx = voralin::CreateGaussDataSet(fMtxCls);
}

void TfrmTSNE::CreateCircleDataSet() {
    fx = voralin::CreateCircleDataSet(fMtxCls);
}

void TfrmTSNE::btnCreateDataSetClick() {
    if (radGauss->isChecked())
        CreateGaussDataSet();
    else
        CreateCircleDataSet();
    // The dataset itself is plotted until a progress report puts an embedding in fydata.
    fydata = fx;
    ClearProgress();
    UpdateScatterPoints();
    pbScatter->update();
}

void TfrmTSNE::ClearProgress() {
    // What a new dataset shows has no iteration, cost or time yet.
    SetLabelText(lblProgress, QStringLiteral("---"));
    pbProgress->setValue(0);
}

void TfrmTSNE::SetDataSet(const IMatrix& X) {
    fx = X;
    fydata = fx;
    ClearProgress();
    UpdateScatterPoints();
    pbScatter->update();
}

void TfrmTSNE::UpdateScatterPoints() {
    // There is no matrix before the first dataset, yet the plot can already be resized.
    if (!fydata) {
        fpts.clear();
        return;
    }
    // Dots at the extremes stay whole: the mapping runs inside a margin of their radius.
    fpts = ScatterPointsInside(fydata, pbScatter->width(), pbScatter->height(), cDotRadius);
}

void TfrmTSNE::pbScatterPaint(QPainter& canvas) {
    const int32_t n = static_cast<int32_t>(fpts.size());
    if (n == 0) return;
    canvas.setPen(ToQColor(cPointOutlineColor));
    // Widened by the radius so that a dot cut by the border is still drawn: with radius 2, a
    // centre at X = -2 covers -4 to 0 and shows one column, while X = -3 ends at -1 and is
    // skipped.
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
    // Stays off until ShowProgress shows the final report, the calculation fails or it is stopped,
    // so a second click cannot start another run.
    btnCalc->setEnabled(false);
    // click() runs the connected handler before it returns, so fx is set by the time the thread is
    // created.
    if (!fx) btnCreateDataSet->click();
    // A previous thread may still be releasing its result after its last message.
    fCalcThread.reset();
    // The previous run's done event may still be queued. Under an unchanged number WMTSNEDone
    // would accept it and wait for the new thread to end.
    ++fRun;
    fMaxIter = tbIterations->value();
    pbProgress->setValue(0);
    fPending.clear();
    // Lets the first report of a run appear at once, however recently the run before it was drawn.
    fShownInRun = false;
    const uint64_t run = fRun;
    fCalcThread = std::make_unique<TTSNECalcThread>(
        tbPerplexity->value(), fMaxIter, fx, TTSNEProgress::Bind<&TfrmTSNE::TSNEProgress>(this),
        [this, run](const std::string& error) {
            QCoreApplication::postEvent(this, new TTSNEDoneEvent(run, error));
        });
    // Reports posted meanwhile wait for the event loop, so ShowProgress finds fStart already set.
    fStart = MtxTimerTicks();
}

void TfrmTSNE::TSNEProgress(TtSNE* /*Sender*/, int32_t iter, double cost, const IMatrix& yMap) {
    // yMap is the engine's live embedding: the message gets its own copy.
    IMatrix copy(yMap->Clone());
    // postEvent may be called from any thread and takes ownership of the event. The leading 1
    // marks the report of the last iteration, on which ShowProgress enables the Calc button.
    QCoreApplication::postEvent(this,
                                new TTSNEProgressEvent(iter == fMaxIter ? 1 : 0, fRun, iter, cost,
                                                       std::move(copy), MtxTimerTicks()));
}

bool TfrmTSNE::event(QEvent* e) {
    // The casts below rest on the type number alone, so each number must be posted only with its
    // own event class.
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
    TProgressReport report{msg.WParam, msg.Iter, msg.Cost, msg.YMap, msg.Posted};
    // Multiplies before dividing to keep the precision: at 10,000,000 ticks a second, 10 *
    // 10,000,000 / 1000 gives 100,000 ticks.
    const int64_t paceTicks = static_cast<int64_t>(cPacedRedrawMs) * fFreq / 1000;
    const bool early = fShownInRun && MtxTimerTicks() - fLastShown < paceTicks;
    // With pacing on, a report that is not early still queues behind waiting ones, or it would be
    // shown ahead of older iterations.
    if (chkPaceRedraws->isChecked() && (early || !fPending.empty())) {
        fPending.push_back(std::move(report));
        // Starting an active timer restarts its interval, so reports arriving faster than that
        // would keep putting the redraw off.
        if (!fPaceTimer->isActive()) fPaceTimer->start(cPacedRedrawMs);
        return;
    }
    ShowProgress(report);
}

void TfrmTSNE::ShowNextPending() {
    // WMTSNEDone and btnCalcClick empty the queue without stopping the timer, so it can fire with
    // nothing to show.
    if (fPending.empty()) return;
    const TProgressReport report = std::move(fPending.front());
    fPending.pop_front();
    ShowProgress(report);
    if (!fPending.empty()) fPaceTimer->start(cPacedRedrawMs);
}

void TfrmTSNE::ShowProgress(const TProgressReport& msg) {
    fShownInRun = true;
    fLastShown = MtxTimerTicks();
    // The time the calculation had taken when it reported, not when the report is shown.
    fEnd = msg.Posted;
    const double elapsed = ElapsedMilliseconds(fStart, fEnd, fFreq);
    fydata = msg.YMap;
    fCurCost = msg.Cost;
    fCurIter = msg.Iter;
    SetLabelText(lblProgress,
                 QString::fromStdString(ProgressText(fCurIter, fCurCost, elapsed,
                                                     QLocale().decimalPoint().toStdString())));
    // Percent rounded down, 250 of 1000 giving 25; the 64-bit product cannot overflow at high
    // iteration counts.
    pbProgress->setValue(static_cast<int>(static_cast<int64_t>(fCurIter) * 100 / fMaxIter));
    UpdateScatterPoints();
    // Draws at once, whereas update() could merge the redraws of reports handled back to back and
    // skip stages of the embedding.
    pbScatter->repaint();
    if (msg.WParam != 0) btnCalc->setEnabled(true);
}

void TfrmTSNE::WMTSNEDone(const TTSNEDoneEvent& msg) {
    if (msg.Run != fRun) return;
    // The thread has made its last call: the join is immediate.
    fCalcThread.reset();
    // After a success the waiting reports stay for the timer, and the final one enables the Calc
    // button. After a failure they are dropped, or they would overwrite the error text.
    if (!msg.Error.empty()) {
        fPending.clear();
        ShowCalcError(msg.Error);
    }
}

void TfrmTSNE::ShowCalcError(const std::string& error) {
    SetLabelText(lblProgress, QStringLiteral("Calculation failed"));
    btnCalc->setEnabled(true);
    ShowWarning("calcErrorBox",
                QStringLiteral("The calculation failed: ") + QString::fromStdString(error));
}

void TfrmTSNE::ShowWarning(const char* name, const QString& text) {
    auto* box = Named(
        new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this), name);
    // open() returns without waiting for the user, so no caller is left to delete the box; it
    // deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TfrmTSNE::btnOpenDataSetClick() {
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open a table of numbers"), QString(),
        QStringLiteral("Tables (*.csv *.tsv *.txt *.dat);;All files (*)"));
    // The path is empty when the dialog was cancelled.
    if (!path.isEmpty()) OpenDataSetFile(path);
}

bool TfrmTSNE::OpenDataSetFile(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowWarning("openErrorBox",
                    QStringLiteral("Cannot open %1: %2").arg(name, file.errorString()));
        return false;
    }
    const QByteArray bytes = file.readAll();
    try {
        // The view refers to the memory of bytes, which is declared outside the try block and so
        // outlives the readers.
        TTextSource text(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        TLineReader lines(text, name.toStdString());
        TCsvOptions options;
        options.LeaveOutTextColumns = true;
        TCsvTable table = ReadCsv(lines, name.toStdString(), options);
        // The plot shows the first two columns.
        if (table.Cols < 2)
            throw EInputError(name.toStdString() +
                              ": the plot needs two columns of numbers, the table has one");
        // Reached only once the table has been read and its width checked, so an EInputError from
        // those steps leaves the old dataset in place. Columns become the matrix width, rows its
        // height.
        SetDataSet(IMatrix(fMtxCls->Create(table.Values, table.Cols, table.Rows)));
        return true;
    } catch (const EInputError& e) {
        ShowWarning("openErrorBox",
                    QStringLiteral("Cannot use the table: ") + QString::fromStdString(e.what()));
        return false;
    }
}

void TfrmTSNE::StopCalculation() {
    // Reports kept back for paced redraws are as stale as the run.
    const bool showing = !fPending.empty();
    fPending.clear();
    if (fPaceTimer) fPaceTimer->stop();
    // A run can have lost its thread while reports still wait. The Calc button is off then, and
    // with the queue now empty no report would enable it, so that case goes on too.
    if (!fCalcThread && !showing) return;
    if (fCalcThread) {
        fCalcThread->Terminate();
        // Waits for the thread, which has to be gone before fRun changes below, since TSNEProgress
        // reads it there.
        fCalcThread.reset();
    }
    // Messages of the stopped run still queued are stale now.
    ++fRun;
    btnCalc->setEnabled(true);
}

void TfrmTSNE::NativeWindowGone() {
    StopCalculation();
    QCoreApplication::quit();
}

void TfrmTSNE::closeEvent(QCloseEvent* e) {
    // Closing normally just hides a widget, so the destructor may come much later. When it does,
    // its own StopCalculation finds nothing left to stop and returns early.
    StopCalculation();
    QWidget::closeEvent(e);
}

} // namespace voralin::demo
