#include "cli/ScatterPlot.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <algorithm>
#include <charconv>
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

namespace {

std::optional<double> NumberOf(const std::string& text) {
    double v = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ptr != end || ec != std::errc() || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace

TPointClasses ClassesOf(const std::vector<std::string>& labels) {
    std::map<std::string, int32_t> index;
    for (const std::string& l : labels)
        index.emplace(l, 0);
    TPointClasses c;
    for (const auto& [name, k] : index)
        c.Names.push_back(name);
    // Numbers by value ("2" before "10"), ties in the spelling ("1" before "1.0"); the map has
    // already put everything else in text order.
    std::vector<std::optional<double>> values;
    for (const std::string& name : c.Names)
        values.push_back(NumberOf(name));
    if (std::all_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); })) {
        std::vector<size_t> order(c.Names.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&values](size_t a, size_t b) { return *values[a] < *values[b]; });
        std::vector<std::string> sorted;
        for (const size_t i : order)
            sorted.push_back(std::move(c.Names[i]));
        c.Names = std::move(sorted);
    }
    for (size_t k = 0; k < c.Names.size(); ++k)
        index[c.Names[k]] = static_cast<int32_t>(k);
    c.ClassOf.reserve(labels.size());
    for (const std::string& l : labels)
        c.ClassOf.push_back(index.at(l));
    return c;
}

TPointClasses OneClass(int32_t n) {
    return {std::vector<int32_t>(static_cast<size_t>(n), 0), {}};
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

namespace {

// Where the dots go and how large they are, for a picture of width x height.
struct TScatterLayout {
    double scale = 1.0;
    double radius = 0.0;
    int32_t inset = 0;
    std::optional<TLegend> legend;
    std::vector<TScatterPoint> pts;
};

TScatterLayout LayoutScatter(const TDoubleMatrix& Y, const TPointClasses& classes, int32_t width,
                             int32_t height) {
    TScatterLayout l;
    l.scale = std::max(1.0, std::min(width / cWindowPlotWidth, height / cWindowPlotHeight));
    l.radius = cDotRadius * l.scale;
    // Dots at the extremes stay whole, rim included: the window's mapping runs inside this
    // inset.
    l.inset = static_cast<int32_t>(std::ceil(l.radius + l.scale));
    if (!classes.Names.empty()) l.legend = LayoutLegend(classes, l.scale, width, height);
    // The points keep clear of the legend's column.
    const int32_t pointsWidth = l.legend ? l.legend->box.left() - l.legend->pad : width;
    l.pts = ScatterPoints(FirstTwoColumns(Y), pointsWidth - 2 * l.inset, height - 2 * l.inset);
    return l;
}

void PaintScatter(QPainter& p, const TScatterLayout& l, const TPointClasses& classes, int32_t width,
                  int32_t height) {
    p.fillRect(QRect(0, 0, width, height), ToQColor(cBackground));
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ToQColor(cPointOutlineColor));
    pen.setWidthF(l.scale);
    for (size_t i = 0; i < l.pts.size(); ++i) {
        p.setPen(pen);
        p.setBrush(ToQColor(ClassColor(classes.ClassOf[i])));
        p.drawEllipse(QPointF(l.pts[i].X + l.inset, l.pts[i].Y + l.inset), l.radius, l.radius);
    }
    if (l.legend) DrawLegend(p, *l.legend);
}

std::string RenderPng(const TScatterLayout& l, const TPointClasses& classes, int32_t width,
                      int32_t height) {
    QImage img(width, height, QImage::Format_RGB32);
    {
        QPainter p(&img);
        PaintScatter(p, l, classes, width, height);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "PNG")) throw EOutputError("cannot encode the plot as PNG");
    return bytes.toStdString();
}

std::string RenderSvg(const TScatterLayout& l, const TPointClasses& classes, int32_t width,
                      int32_t height) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(QSize(width, height));
    svg.setViewBox(QRect(0, 0, width, height));
    // A CSS pixel per picture pixel: browsers show it at the PNG's size.
    svg.setResolution(96);
    svg.setTitle(QStringLiteral("t-SNE embedding"));
    svg.setDescription(QStringLiteral("drawn by voralin-tsne"));
    {
        QPainter p;
        if (!p.begin(&svg)) throw EOutputError("cannot encode the plot as SVG");
        PaintScatter(p, l, classes, width, height);
    }
    return bytes.toStdString();
}

} // namespace

std::string RenderScatter(const TDoubleMatrix& Y, const TPointClasses& classes, int32_t width,
                          int32_t height, TPlotFormat format) {
    const TScatterLayout layout = LayoutScatter(Y, classes, width, height);
    return format == TPlotFormat::Svg ? RenderSvg(layout, classes, width, height)
                                      : RenderPng(layout, classes, width, height);
}

} // namespace voralin::cli
