// What the window and the command-line program agree on: the window's track-bar ranges and
// defaults, and how the scatter plot draws its points.
#pragma once

#include <cstdint>

namespace voralin {

// A track bar of the window: its range, page size and initial position.
struct TTrackBarSettings {
    int32_t Min;
    int32_t Max;
    int32_t PageSize;
    int32_t Position;
};

inline constexpr TTrackBarSettings cPerplexityTrackBar{5, 50, 1, 10};
inline constexpr TTrackBarSettings cIterationsTrackBar{5, 6000, 100, 2000};

// The window's plot area when it opens; the command line draws its pictures to this scale.
inline constexpr int32_t cPlotAreaWidth = 318;
inline constexpr int32_t cPlotAreaHeight = 333;
// Every point is a filled circle of this radius in pixels around its position.
inline constexpr int32_t cScatterDotRadius = 2;

// A colour as the plot draws it: red, green and blue from 0 to 255.
struct TRGBColor {
    uint8_t R;
    uint8_t G;
    uint8_t B;
    friend bool operator==(const TRGBColor&, const TRGBColor&) = default;
};

inline constexpr TRGBColor cPointOutlineColor{128, 128, 128};
inline constexpr TRGBColor cFirstGroupColor{255, 0, 0};
inline constexpr TRGBColor cSecondGroupColor{0, 0, 255};

} // namespace voralin
