// libFuzzer target of the binary reader, the library's one untrusted input, with every stored
// class of the library registered (matrix, PCA, distance) and a container. An input may be
// rejected only with the library's own error (EBaseMatrixException and descendants); anything
// else that escapes, every sanitizer report and every oversized allocation is a finding. What is
// accepted must be a consistent object that writes and reads back to the same bytes, and a
// stream whose size is unknown, or that throws on an early end, must get the same verdict as a
// seekable one.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "FuzzBox.h"
#include "voralin/analysis/Dist.h"
#include "voralin/analysis/PCA.h"
#include "voralin/analysis/Statistics.h"
#include "voralin/matrix/BinaryPersistence.h"
#include "voralin/matrix/Matrix.h"

namespace voralin::fuzz {
namespace {

[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what);
    __builtin_trap();
}

// Serves its bytes but cannot tell its size, like a pipe.
class TForwardOnlyBuf : public std::streambuf {
public:
    explicit TForwardOnlyBuf(std::string& data) {
        setg(data.data(), data.data(), data.data() + data.size());
    }
};

TRef<TBaseMathPersistence> LoadOrNull(std::istream& in) {
    try {
        TBinaryReader reader;
        return TRef<TBaseMathPersistence>(reader.LoadFromStream(in));
    } catch (const EBaseMatrixException&) {
        return nullptr;
    }
}

std::string Save(TBaseMathPersistence& obj) {
    std::ostringstream out;
    obj.SaveToStream(out, TBinaryWriter::ClassType());
    return out.str();
}

// The window invariant, and a block behind every element it claims (ASan checks the reads).
void CheckMatrix(TDoubleMatrix& m) {
    const int32_t x = m.OffsetX(), y = m.OffsetY(), w = m.Width(), h = m.Height();
    if (x < 0 || y < 0 || w < 0 || h < 0 || int64_t{x} + w > m.FullWidth() ||
        int64_t{y} + h > m.FullHeight())
        Finding("loaded window outside the matrix");
    if ((m.FullWidth() == 0) != (m.FullHeight() == 0)) Finding("half-empty matrix");
    if (m.FullWidth() == 0) {
        if (m.StartElement() != nullptr) Finding("empty matrix with a block");
        return;
    }
    m.UseFullMatrix();
    const TDoubleDynArray all = m.SubMatrix();
    if (all.size() != size_t(m.FullWidth()) * size_t(m.FullHeight())) Finding("element count");
    m.SetSubMatrix(x, y, w, h);
}

// A loaded PCA is one the library could have computed: shapes that fit each other and a
// transpose that is one, so projecting and reconstructing stay inside every block.
void CheckPCA(TMatrixPCA& pca) {
    if (pca.NumModes() == 0) return;
    TDoubleMatrix& mean = pca.Mean();
    TDoubleMatrix& vecs = pca.EigVecs();
    CheckMatrix(mean);
    CheckMatrix(vecs);
    const int32_t d = mean.Height(), k = vecs.Width();
    if (mean.Width() != 1 || d < 1 || vecs.Height() != d || k > d)
        Finding("PCA shapes contradict each other");
    TDoubleMatrix& vecsT = pca.EigVecsT();
    CheckMatrix(vecsT);
    for (int32_t y = 0; y < d; ++y)
        for (int32_t x = 0; x < k; ++x) {
            const double a = vecs.GetItems(x, y), b = vecsT.GetItems(y, x);
            if (a != b && !(a != a && b != b)) Finding("PCA transpose differs");
        }
    if (pca.KeepFlags().Contains(pcaEigVals)) {
        TDoubleMatrix& vals = pca.EigVals();
        CheckMatrix(vals);
        if (vals.Width() != 1 || vals.Height() != k) Finding("PCA eigenvalue count");
    }
    if (TDoubleMatrix* data = pca.MeanNormExamples()) CheckMatrix(*data);
    auto* robust = dynamic_cast<TFastRobustPCA*>(&pca);
    const IMatrix features(robust ? robust->ProjectToFeatureSpaceNonRobust(mean)
                                  : pca.ProjectToFeatureSpace(mean));
    const IMatrix back(pca.Reconstruct(*features));
    if (robust)
        for (int32_t i = 0; i < robust->NumSubSpaceModels(); ++i) {
            CheckMatrix(robust->SubEigVecs(i));
            CheckMatrix(robust->SubMeanElem(i));
        }
    if (back->Width() != 1 || back->Height() != d) Finding("PCA reconstruction shape");
}

void CheckObject(TBaseMathPersistence& obj) {
    if (auto* m = dynamic_cast<TDoubleMatrix*>(&obj)) CheckMatrix(*m);
    if (auto* pca = dynamic_cast<TMatrixPCA*>(&obj)) CheckPCA(*pca);
    if (auto* d = dynamic_cast<TDistance*>(&obj)) {
        if (d->DistMean()) CheckMatrix(*d->DistMean());
        if (d->R()) CheckMatrix(*d->R());
    }
    if (auto* stat = dynamic_cast<TStatTest*>(&obj)) {
        if (stat->RefData()) CheckMatrix(*stat->RefData());
    }
    if (auto* box = dynamic_cast<TFuzzBox*>(&obj)) {
        if (box->child) CheckObject(*box->child);
        for (const TRef<TBaseMathPersistence>& item : box->items)
            CheckObject(*item);
    }
}

// An accepted model must measure and project without tripping over its own shapes: every
// error but a numerical one of the library (EBaseMatrixException) is a finding. This makes
// caches, so it runs on a copy nobody saves afterwards.
void UseModel(TBaseMathPersistence& obj) {
    if (auto* d = dynamic_cast<TDistance*>(&obj)) {
        if (!d->DistMean()) return;
        const IMatrix y(new TDoubleMatrix(d->DistMean()->Width(), 2, 0.5));
        (void)d->EuclidDist(y);
        (void)d->L1Dist(y);
        if (d->R()) (void)d->MahalDist(y);
    }
    auto* robust = dynamic_cast<TFastRobustPCA*>(&obj);
    if (robust && robust->NumModes() > 0 && robust->NumSubSpaceModels() > 0) {
        TDoubleMatrix example(1, robust->Mean().Height(), 0.25);
        try {
            const IMatrix features(robust->ProjectToFeatureSpace(example));
            if (features->Height() != robust->NumModes()) Finding("robust projection size");
        } catch (const EBaseMatrixException&) {
        }
    }
}

} // namespace
} // namespace voralin::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace voralin;
    RegisterPersistentClass(&fuzz::kFuzzBoxClass);
    // Links the matrix, PCA, distance and statistics units, whose start-up registers "MTX",
    // "PCA", "FRPCA", "Distance" and "Statistics".
    (void)TDoubleMatrix::ClassType();
    {
        TMatrixPCA pca;
        TFastRobustPCA robust;
        TDistance distance;
        (void)TStatTest().ClassIdentifier();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace voralin;
    using namespace voralin::fuzz;
    std::string bytes(reinterpret_cast<const char*>(data), size);

    std::istringstream seekable(bytes);
    const TRef<TBaseMathPersistence> obj = LoadOrNull(seekable);
    TForwardOnlyBuf buf(bytes);
    std::istream forwardOnly(&buf);
    const TRef<TBaseMathPersistence> sameObj = LoadOrNull(forwardOnly);
    if (bool(obj) != bool(sameObj)) Finding("verdict depends on whether the stream can seek");
    // A stream with its exceptions enabled reports an early end by std::ios_base::failure,
    // which the reader must turn into its own error like any other truncation.
    TForwardOnlyBuf throwingBuf(bytes);
    std::istream throwing(&throwingBuf);
    throwing.exceptions(std::ios::failbit | std::ios::eofbit | std::ios::badbit);
    if (bool(LoadOrNull(throwing)) != bool(obj))
        Finding("verdict depends on the stream's exception mask");
    if (!obj) return 0;

    CheckObject(*obj);
    const std::string once = Save(*obj);
    if (Save(*sameObj) != once) Finding("forward-only load differs");
    std::istringstream again(once);
    const TRef<TBaseMathPersistence> reloaded = LoadOrNull(again);
    if (!reloaded) Finding("a saved object is not readable");
    if (Save(*reloaded) != once) Finding("second round trip changed the bytes");
    UseModel(*reloaded);
    return 0;
}
