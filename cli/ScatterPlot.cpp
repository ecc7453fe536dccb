#include "cli/ScatterPlot.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "cli/AtomicFile.h"

namespace voralin::cli {

namespace {

// The window's plot area, the size at which dots have the window's 4-pixel diameter.
constexpr double cWindowPlotWidth = 318.0;
constexpr double cWindowPlotHeight = 333.0;
constexpr double cDotRadius = 2.0;
// The window's background: the face colour of its buttons.
constexpr demo::TRGBColor cBackground{240, 240, 240};
constexpr demo::TRGBColor cPalette[] = {
    {0, 150, 0},   {255, 140, 0}, {140, 0, 200}, {0, 170, 200},   {230, 0, 150},
    {130, 80, 20}, {120, 120, 0}, {0, 0, 110},   {255, 110, 180}, {0, 100, 80},
};
constexpr double cGoldenAngle = 137.50776405003785;
constexpr double cLegendFontPixels = 11.0;

QColor ToQColor(demo::TRGBColor c) {
    return QColor(c.R, c.G, c.B);
}

// Columns 0 and 1 of Y as the two-column matrix the window maps.
IMatrix FirstTwoColumns(const TDoubleMatrix& Y) {
    IMatrix xy(TDoubleMatrix::ClassType()->Create(2, Y.Height()));
    for (int32_t r = 0; r < Y.Height(); ++r) {
        (*xy)(0, r) = Y(0, r);
        (*xy)(1, r) = Y(1, r);
    }
    return xy;
}

void DrawLegend(QPainter& p, const TPointClasses& classes, double scale, int32_t width,
                int32_t height) {
    QFont font = p.font();
    font.setPixelSize(std::max(8, static_cast<int>(std::lround(cLegendFontPixels * scale))));
    p.setFont(font);
    const QFontMetrics fm(font);
    const int lineH = fm.height() + static_cast<int>(scale * 2);
    const int pad = static_cast<int>(std::lround(4 * scale));
    const int swatch = fm.ascent();
    const auto numClasses = static_cast<int32_t>(classes.Names.size());

    // As many lines as fit; the last one counts what is left out.
    const int32_t fit = std::max(1, (height - 2 * pad) / lineH - 1);
    const int32_t shown = numClasses <= fit ? numClasses : fit - 1;
    std::vector<QString> texts;
    for (int32_t k = 0; k < shown; ++k)
        texts.push_back(classes.Names[k].empty() ? QStringLiteral("(empty)")
                                                 : QString::fromStdString(classes.Names[k]));
    if (shown < numClasses) texts.push_back(QStringLiteral("... %1 more").arg(numClasses - shown));
    int textW = 0;
    for (const QString& t : texts)
        textW = std::max(textW, fm.horizontalAdvance(t));
    textW = std::min(textW, width / 2);

    const int boxW = pad * 3 + swatch + textW;
    const int boxH = pad * 2 + lineH * static_cast<int>(texts.size());
    const QRect box(width - boxW - pad, pad, boxW, boxH);
    p.setPen(ToQColor(demo::cPointOutlineColor));
    p.setBrush(QColor(255, 255, 255, 210));
    p.drawRect(box);
    for (size_t i = 0; i < texts.size(); ++i) {
        const int top = box.top() + pad + lineH * static_cast<int>(i);
        if (static_cast<int32_t>(i) < shown) {
            p.setPen(ToQColor(demo::cPointOutlineColor));
            p.setBrush(ToQColor(ClassColor(static_cast<int32_t>(i))));
            p.drawEllipse(QRect(box.left() + pad, top + (lineH - swatch) / 2, swatch, swatch));
        }
        p.setPen(Qt::black);
        const QRect textRect(box.left() + 2 * pad + swatch, top, textW, lineH);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(texts[i], Qt::ElideRight, textW));
    }
}

} // namespace

TPointClasses ClassesOf(const std::vector<std::string>& labels) {
    TPointClasses c;
    std::map<std::string, int32_t> index;
    c.ClassOf.reserve(labels.size());
    for (const std::string& l : labels) {
        const auto [it, isNew] = index.emplace(l, static_cast<int32_t>(c.Names.size()));
        if (isNew) c.Names.push_back(l);
        c.ClassOf.push_back(it->second);
    }
    return c;
}

TPointClasses OneClass(int32_t n) {
    return {std::vector<int32_t>(static_cast<size_t>(n), 0), {std::string()}};
}

demo::TRGBColor ClassColor(int32_t k) {
    if (k == 0) return demo::cFirstGroupColor;
    if (k == 1) return demo::cSecondGroupColor;
    const int32_t p = k - 2;
    if (p < static_cast<int32_t>(std::size(cPalette))) return cPalette[p];
    const QColor c = QColor::fromHsvF(std::fmod(p * cGoldenAngle, 360.0) / 360.0, 0.85, 0.8);
    return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
            static_cast<uint8_t>(c.blue())};
}

namespace {

// Qt's notes about the environment (no runtime folder and the like) mean nothing to a user of
// a headless program; its errors still reach standard error.
void KeepQtErrorsOnly(QtMsgType type, const QMessageLogContext& /*context*/, const QString& msg) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "voralin-tsne: Qt: %s\n", msg.toLocal8Bit().constData());
}

} // namespace

TOffscreenGui::TOffscreenGui() {
    if (QGuiApplication::instance()) return;
    qInstallMessageHandler(KeepQtErrorsOnly);
    // No display is needed or wanted: pictures are drawn into memory.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fApp = std::make_unique<QGuiApplication>(fArgc, fArgv);
    // Qt adopts the user's locale; numbers this program prints keep the decimal point.
    std::setlocale(LC_NUMERIC, "C");
}

TOffscreenGui::~TOffscreenGui() = default;

std::string RenderScatterPng(const TDoubleMatrix& Y, const TPointClasses& classes, int32_t width,
                             int32_t height) {
    const double scale =
        std::max(1.0, std::min(width / cWindowPlotWidth, height / cWindowPlotHeight));
    const double radius = cDotRadius * scale;
    // Dots at the extremes stay whole: the window's mapping runs inside this inset.
    const int32_t inset = static_cast<int32_t>(std::ceil(radius + scale));
    const IMatrix xy = FirstTwoColumns(Y);
    const std::vector<demo::TScatterPoint> pts =
        demo::ScatterPoints(xy, width - 2 * inset, height - 2 * inset);

    QImage img(width, height, QImage::Format_RGB32);
    img.fill(ToQColor(cBackground));
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(ToQColor(demo::cPointOutlineColor));
        pen.setWidthF(scale);
        const auto numClasses = static_cast<int32_t>(classes.Names.size());
        for (size_t i = 0; i < pts.size(); ++i) {
            p.setPen(pen);
            p.setBrush(ToQColor(ClassColor(classes.ClassOf[i])));
            p.drawEllipse(QPointF(pts[i].X + inset, pts[i].Y + inset), radius, radius);
        }
        if (numClasses > 2) DrawLegend(p, classes, scale, width, height);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "PNG")) throw EOutputError("cannot encode the plot as PNG");
    return bytes.toStdString();
}

} // namespace voralin::cli
