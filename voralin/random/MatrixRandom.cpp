// Random matrices: the CreateRand constructors of the matrix class.
#include <memory>

#include "voralin/matrix/Matrix.h"
#include "voralin/random/RandomEng.h"

namespace voralin {

namespace {

// Every window element from next(), row by row: the order callers rely on for reproducible
// matrices, whatever the line width.
template <typename TNext>
void FillRowMajor(TDoubleMatrix& m, TNext&& next) {
    auto* row = reinterpret_cast<char*>(m.StartElement());
    for (int32_t y = 0; y < m.Height(); ++y, row += m.LineWidth()) {
        auto* values = reinterpret_cast<double*>(row);
        for (int32_t x = 0; x < m.Width(); ++x)
            values[x] = next();
    }
}

} // namespace

TDoubleMatrix* TDoubleMatrixClassDesc::CreateRand(int32_t aWidth, int32_t aHeight,
                                                  TRandomAlgorithm method, int32_t seed) const {
    std::unique_ptr<TDoubleMatrix> result(Create(aWidth, aHeight, 0.0));
    auto generator = std::make_unique<TRandomGenerator>(method);
    generator->Init(seed);

    // The generator is reachable through the matrix only while the values are drawn.
    struct TObjScope {
        TDoubleMatrix& m;
        ~TObjScope() { m.fObj = nullptr; }
    } objScope{*result};
    result->fObj = generator.get();
    FillRowMajor(*result, [gen = result->fObj] { return gen->Random(); });
    return result.release();
}

TDoubleMatrix* TDoubleMatrixClassDesc::CreateRand(int32_t aWidth, int32_t aHeight) const {
    std::unique_ptr<TDoubleMatrix> result(Create(aWidth, aHeight, 0.0));
    FillRowMajor(*result, [] { return ProcessRandom(); });
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::CreateRand(int32_t aWidth, int32_t aHeight, TRandomAlgorithm method,
                                         int32_t seed) {
    return ClassType()->CreateRand(aWidth, aHeight, method, seed);
}

TDoubleMatrix* TDoubleMatrix::CreateRand(int32_t aWidth, int32_t aHeight) {
    return ClassType()->CreateRand(aWidth, aHeight);
}

} // namespace voralin
