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
#include <optional>

#include "cli/OutputFile.h"
#include "voralin/datasets/DataSets.h"

namespace voralin::cli {

namespace {

// The window's plot area is the size at which dots have the window's radius.
constexpr double cWindowPlotWidth = cPlotAreaWidth;
constexpr double cWindowPlotHeight = cPlotAreaHeight;
constexpr double cDotRadius = cScatterDotRadius;
// The window's background: the face colour of its buttons.
constexpr TRGBColor cBackground{240, 240, 240};
constexpr TRGBColor cPalette[] = {
    {0, 150, 0},   {255, 140, 0}, {140, 0, 200}, {0, 170, 200},   {230, 0, 150},
    {130, 80, 20}, {120, 120, 0}, {0, 0, 110},   {255, 110, 180}, {0, 100, 80},
};
constexpr double cGoldenAngle = 137.50776405003785;
constexpr double cLegendFontPixels = 11.0;

QColor ToQColor(TRGBColor c) {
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

// The legend's lines and where it goes: at the top right, beside the points.
struct TLegend {
    QFont font;
    std::vector<QString> texts;
    int32_t shown = 0;
    int lineH = 0;
    int pad = 0;
    int swatch = 0;
    int textW = 0;
    QRect box;
};

TLegend LayoutLegend(const TPointClasses& classes, double scale, int32_t width, int32_t height) {
    TLegend l;
    l.font.setPixelSize(std::max(8, static_cast<int>(std::lround(cLegendFontPixels * scale))));
    const QFontMetrics fm(l.font);
    l.lineH = fm.height() + static_cast<int>(scale * 2);
    l.pad = static_cast<int>(std::lround(4 * scale));
    l.swatch = fm.ascent();
    const auto numClasses = static_cast<int32_t>(classes.Names.size());

    // As many lines as fit; the last one counts what is left out.
    const int32_t fit = std::max(1, (height - 2 * l.pad) / l.lineH - 1);
    l.shown = numClasses <= fit ? numClasses : fit - 1;
    for (int32_t k = 0; k < l.shown; ++k)
        l.texts.push_back(classes.Names[k].empty() ? QStringLiteral("(empty)")
                                                   : QString::fromStdString(classes.Names[k]));
    if (l.shown < numClasses)
        l.texts.push_back(QStringLiteral("... %1 more").arg(numClasses - l.shown));
    // A pixel to spare: eliding measures with hinting that advances do not.
    for (const QString& t : l.texts)
        l.textW = std::max(l.textW, fm.horizontalAdvance(t) + 2);
    l.textW = std::min(l.textW, width / 3);

    const int boxW = l.pad * 3 + l.swatch + l.textW;
    const int boxH = l.pad * 2 + l.lineH * static_cast<int>(l.texts.size());
    l.box = QRect(width - boxW - l.pad, l.pad, boxW, boxH);
    return l;
}

void DrawLegend(QPainter& p, const TLegend& l) {
    p.setFont(l.font);
    const QFontMetrics fm(l.font);
    p.setPen(ToQColor(cPointOutlineColor));
    p.setBrush(Qt::white);
    p.drawRect(l.box);
    for (size_t i = 0; i < l.texts.size(); ++i) {
        const int top = l.box.top() + l.pad + l.lineH * static_cast<int>(i);
        if (static_cast<int32_t>(i) < l.shown) {
            p.setPen(ToQColor(cPointOutlineColor));
            p.setBrush(ToQColor(ClassColor(static_cast<int32_t>(i))));
            p.drawEllipse(
                QRect(l.box.left() + l.pad, top + (l.lineH - l.swatch) / 2, l.swatch, l.swatch));
        }
        p.setPen(Qt::black);
        const QRect textRect(l.box.left() + 2 * l.pad + l.swatch, top, l.textW, l.lineH);
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(l.texts[i], Qt::ElideRight, l.textW));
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

TRGBColor ClassColor(int32_t k) {
    if (k == 0) return cFirstGroupColor;
    if (k == 1) return cSecondGroupColor;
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
    const auto numClasses = static_cast<int32_t>(classes.Names.size());
    std::optional<TLegend> legend;
    if (numClasses > 2) legend = LayoutLegend(classes, scale, width, height);
    // The points keep clear of the legend's column.
    const int32_t pointsWidth = legend ? legend->box.left() - legend->pad : width;
    const IMatrix xy = FirstTwoColumns(Y);
    const std::vector<TScatterPoint> pts =
        ScatterPoints(xy, pointsWidth - 2 * inset, height - 2 * inset);

    QImage img(width, height, QImage::Format_RGB32);
    img.fill(ToQColor(cBackground));
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(ToQColor(cPointOutlineColor));
        pen.setWidthF(scale);
        for (size_t i = 0; i < pts.size(); ++i) {
            p.setPen(pen);
            p.setBrush(ToQColor(ClassColor(classes.ClassOf[i])));
            p.drawEllipse(QPointF(pts[i].X + inset, pts[i].Y + inset), radius, radius);
        }
        if (legend) DrawLegend(p, *legend);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "PNG")) throw EOutputError("cannot encode the plot as PNG");
    return bytes.toStdString();
}

} // namespace voralin::cli
