// The embedding as a picture: the demo window's scatter plot rendered offscreen into a PNG or an
// SVG, with no display. Two classes keep the window's red and blue; more get distinct colours.
// Labelled points get a legend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/PlotFormat.h"
#include "voralin/datasets/DemoSettings.h"
#include "voralin/matrix/Matrix.h"

class QGuiApplication;

namespace voralin::cli {

// Which class each point belongs to and the classes' names, in the legend's order: by value when
// every name is a number, else as text. Unlabelled points have no names.
struct TPointClasses {
    std::vector<int32_t> ClassOf;
    std::vector<std::string> Names;
};

TPointClasses ClassesOf(const std::vector<std::string>& labels);
// Unlabelled points: one class, drawn in the first group's colour, and no legend.
TPointClasses OneClass(int32_t n);

// Fill of class k: red and blue for the first two, then a fixed palette of
// colours far from both, then evenly spread hues.
TRGBColor ClassColor(int32_t k);

// A Qt application on the offscreen platform, for fonts and image formats; does nothing when
// the process already has one. Keep it alive while plots are rendered.
class TOffscreenGui {
public:
    TOffscreenGui();
    ~TOffscreenGui();
    TOffscreenGui(const TOffscreenGui&) = delete;
    TOffscreenGui& operator=(const TOffscreenGui&) = delete;

private:
    int fArgc = 1;
    char fName[16] = "voralin-tsne";
    char* fArgv[2] = {fName, nullptr};
    std::unique_ptr<QGuiApplication> fApp;
};

// The picture of columns 0 and 1 of Y (one point per row, classes.ClassOf per row) on a
// width x height picture: the window's background, grey-rimmed dots drawn in row order, the
// window's mapping of each axis to [min - 0.1, max + 0.1], dots scaled with the picture and
// kept whole inside it. When the classes have names a legend at the top right names them and the
// points keep to the left of it.
std::string RenderScatter(const TDoubleMatrix& Y, const TPointClasses& classes, int32_t width,
                          int32_t height, TPlotFormat format);

} // namespace voralin::cli
