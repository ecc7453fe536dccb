#include "voralin/datasets/DataSets.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/random/RandomEng.h"

namespace voralin {

namespace {

constexpr double cClusterSigma = 0.2;
constexpr double cClusterCentre = 0.5;
constexpr double cTwoPi = 6.283185307179586477;
constexpr double cRingNoise = 0.2;
constexpr double cOuterRingRadius = 2.0;
constexpr double cInnerRingRadius = 0.2;
// Added around each axis's data range, in data units; it also keeps the spans non-zero.
constexpr double cPlotMargin = 0.1;

IMatrix NewDataSet(TDoubleMatrixClass mtxCls) {
    return IMatrix(mtxCls->Create(cDataSetWidth, cDataSetHeight, 0.0));
}

// Puts the window back on the whole matrix when the mapping leaves, however it leaves.
class TFullViewGuard {
public:
    explicit TFullViewGuard(TDoubleMatrix& m) noexcept : fM(m) {}
    ~TFullViewGuard() { fM.UseFullMatrix(); }
    TFullViewGuard(const TFullViewGuard&) = delete;
    TFullViewGuard& operator=(const TFullViewGuard&) = delete;

private:
    TDoubleMatrix& fM;
};

struct TAxis {
    double lo;
    double hi;
};

// The plotted span of column col over the first n rows.
TAxis ColumnAxis(TDoubleMatrix& M, int32_t col, int32_t n) {
    M.SetSubMatrix(col, 0, 1, n);
    const double lo = MatrixMin(M.StartElement(), M.Width(), M.Height(), M.LineWidth());
    const double hi = MatrixMax(M.StartElement(), M.Width(), M.Height(), M.LineWidth());
    return {lo - cPlotMargin, hi + cPlotMargin};
}

// Nearest pixel, halves to even (the default rounding mode).
int32_t ToPixel(double v) {
    const double r = std::nearbyint(v);
    constexpr double cMin = std::numeric_limits<int32_t>::min();
    constexpr double cMax = std::numeric_limits<int32_t>::max();
    // The value a masked x86 conversion yields for what has no 32-bit integer.
    if (!(r >= cMin && r <= cMax)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(r);
}

} // namespace

IMatrix CreateGaussDataSet(TDoubleMatrixClass mtxCls, int32_t seed) {
    // A fresh twister per dataset; seed 0 draws its seed from the tick counter.
    TRandomGenerator gen(raMersenneTwister);
    gen.Init(seed);
    IMatrix fx = NewDataSet(mtxCls);
    TDoubleMatrix& m = *fx;
    const int32_t half = m.Height() / 2;
    // Row-major, one draw per element: the pairs of the polar method cross column boundaries.
    for (int32_t r = 0; r < m.Height(); ++r) {
        const double centre = r < half ? cClusterCentre : -cClusterCentre;
        for (int32_t c = 0; c < m.Width(); ++c)
            m(c, r) = gen.RandGauss() * cClusterSigma + centre;
    }
    return fx;
}

IMatrix CreateCircleDataSet(TDoubleMatrixClass mtxCls, int32_t seed) {
    // A fresh twister per dataset; seed 0 draws its seed from the tick counter.
    TRandomGenerator gen(raMersenneTwister);
    gen.Init(seed);
    IMatrix fx = NewDataSet(mtxCls);
    TDoubleMatrix& m = *fx;
    const int32_t half = m.Height() / 2;
    for (int32_t r = 0; r < m.Height(); ++r) {
        const double u1 = gen.Random();
        const double u2 = gen.Random();
        const double angle = u1 * cTwoPi;
        const double radius = u2 * cRingNoise + (r < half ? cOuterRingRadius : cInnerRingRadius);
        m(0, r) = std::sin(angle) * radius;
        m(1, r) = std::cos(angle) * radius;
    }
    return fx;
}

std::vector<TScatterPoint> ScatterPoints(TDoubleMatrix& M, int32_t pixelWidth,
                                         int32_t pixelHeight) {
    const int32_t n = M.Height();
    TAxis xAxis{};
    TAxis yAxis{};
    {
        TFullViewGuard fullView(M);
        xAxis = ColumnAxis(M, 0, n);
        yAxis = ColumnAxis(M, 1, n);
    }

    const double W = pixelWidth;
    const double H = pixelHeight;
    std::vector<TScatterPoint> pts(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        pts[i].X = ToPixel((M(0, i) - xAxis.lo) * W / (xAxis.hi - xAxis.lo));
        // Flipped: larger y is drawn higher.
        pts[i].Y = ToPixel(H - (M(1, i) - yAxis.lo) * H / (yAxis.hi - yAxis.lo));
    }
    return pts;
}

std::vector<TScatterPoint> ScatterPoints(const IMatrix& M, int32_t pixelWidth,
                                         int32_t pixelHeight) {
    return ScatterPoints(ObjectOf(M), pixelWidth, pixelHeight);
}

std::vector<TScatterPoint> ScatterPointsInside(const IMatrix& M, int32_t pixelWidth,
                                               int32_t pixelHeight, int32_t radius) {
    std::vector<TScatterPoint> pts =
        ScatterPoints(M, pixelWidth - 2 * radius - 1, pixelHeight - 2 * radius - 1);
    for (TScatterPoint& p : pts) {
        // A point without a pixel keeps its mark.
        if (p.X != std::numeric_limits<int32_t>::min()) p.X += radius;
        if (p.Y != std::numeric_limits<int32_t>::min()) p.Y += radius;
    }
    return pts;
}

TRGBColor PointFillColor(int32_t i, int32_t n) noexcept {
    return i < n / 2 ? cFirstGroupColor : cSecondGroupColor;
}

} // namespace voralin
