// Writes the seed files of the reader's fuzzer: a few small valid streams that reach every kind
// of record. Run after a format change: voralin_fuzz_make_corpus tests/fuzz/corpus
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "FuzzBox.h"
#include "support/StoredPCAProps.h"
#include "voralin/analysis/Dist.h"
#include "voralin/analysis/PCA.h"
#include "voralin/analysis/Statistics.h"
#include "voralin/matrix/BinaryPersistence.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/random/RandomEng.h"

using namespace voralin;
using namespace voralin::fuzz;

namespace {

// Serves for the bytes that go to disk as well as for the comparison after reading back, so both
// sides come from the same writer.
std::string Save(TBaseMathPersistence& obj) {
    std::ostringstream out;
    obj.SaveToStream(out, TBinaryWriter::ClassType());
    return out.str();
}

// Saves the object, loads those bytes into a second object and saves that one again. The file is
// written only once both byte strings match, so a seed that fails leaves no new file, and the
// exception ends the run because main does not catch it.
void Write(const std::filesystem::path& dir, const char* name, TBaseMathPersistence& obj) {
    const std::string bytes = Save(obj);
    // Every seed must be a stream the reader accepts and writes back unchanged.
    std::istringstream in(bytes);
    TBinaryReader reader;
    const TRef<TBaseMathPersistence> back(reader.LoadFromStream(in));
    // Comparing bytes instead of values also covers NaN, which is unequal to itself, and the sign
    // of zero, which == ignores.
    if (Save(*back) != bytes)
        throw std::runtime_error(std::string("seed does not round-trip: ") + name);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    std::printf("%s: %zu bytes\n", name, bytes.size());
}

// Writes the properties of a stored matrix ("MTX") in an order of its own, so that the seeds
// reach the matrix's refusals: repeated or reordered properties, sizes over the block limit.
class TStoredMatrixProps : public TBaseMathPersistence {
public:
    struct TProp {
        const char* name;
        // Read only for integer properties; the entries for "Name" and "data" carry a 0 that is
        // ignored.
        int32_t value;
    };
    std::vector<TProp> props; // "Name" is written as text, "data" as width * height values

    // Claims the matrix's identifier, so the stream is read back as a matrix although this class
    // wrote it.
    std::string ClassIdentifier() const override { return "MTX"; }
    // Emits the properties strictly in list order. Width and height hold what has been written so
    // far, so a "data" entry placed ahead of them gets no values.
    void DefineProps() override {
        int32_t width = 0, height = 0;
        for (const TProp& p : props) {
            const std::string name = p.name;
            if (SameText(name, "Name")) {
                AddStringProperty(name, "m");
            } else if (SameText(name, "data")) {
                // The product is taken in 64 bits, so huge sizes cannot overflow. A 3 x 2 matrix
                // gets 6 values; 16384 x 16384 gives 268435456, far above 1024, and gets an empty
                // array, which keeps the seed small while its stated size stays huge.
                const bool fits = int64_t{width} * height <= 1024;
                AddDoubleArrProperty(name, TDoubleDynArray(fits ? size_t(width * height) : 0, 1.5));
            } else {
                AddIntProperty(name, p.value);
                if (SameText(name, "Width")) width = p.value;
                if (SameText(name, "Height")) height = p.value;
            }
        }
    }
};

using voralin::testing::TStoredPCAProps;

// A seed the reader refuses with a format error: the fuzzer mutates from there.
void WriteRefused(const std::filesystem::path& dir, const char* name, TBaseMathPersistence& obj) {
    const std::string bytes = Save(obj);
    std::istringstream in(bytes);
    TBinaryReader reader;
    // The runtime_error thrown inside this block is not caught by the handler below, so an
    // accepted seed stops the program. Only a format error leads to the file being written; an
    // exception of another kind passes through too.
    try {
        const TRef<TBaseMathPersistence> back(reader.LoadFromStream(in));
        throw std::runtime_error(std::string("seed meant to be refused is accepted: ") + name);
    } catch (const EPersistenceFormatError& e) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        std::printf("%s: %zu bytes, refused: %s\n", name, bytes.size(), e.what());
    }
}

// Wraps a bare property list in a stored matrix and hands it to the overload above; the braced
// lists in main select this one.
void WriteRefused(const std::filesystem::path& dir, const char* name,
                  std::vector<TStoredMatrixProps::TProp> props) {
    TStoredMatrixProps obj;
    obj.props = std::move(props);
    WriteRefused(dir, name, obj);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    // Has to precede the first box seed, because Write reads each stream back and the reader must
    // know the class by then.
    RegisterPersistentClass(&kFuzzBoxClass);
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    IMatrix windowed(new TDoubleMatrix({1, 2, 3, 4, 5, 6}, 3, 2));
    windowed->SetName("m");
    // The window starts at column 1 and is 2 wide, so it ends exactly at the full width of 3 and
    // differs from the whole matrix.
    windowed->SetSubMatrix(1, 0, 2, 2);
    Write(dir, "matrix-windowed.bin", *windowed);

    IMatrix special(new TDoubleMatrix(5, 1));
    // As IEEE 754 doubles these are negative zero, infinity, a quiet NaN with payload bits, a
    // signalling NaN and the smallest subnormal. They are given as bits because ordinary literals
    // would not pin down the NaN payloads.
    const uint64_t bits[] = {0x8000000000000000, 0x7FF0000000000000, 0x7FF8000000000123,
                             0x7FF0000000000001, 0x0000000000000001};
    for (int32_t i = 0; i < 5; ++i)
        special->SetVecItem(i, std::bit_cast<double>(bits[i]));
    Write(dir, "matrix-special.bin", *special);

    IMatrix empty(new TDoubleMatrix());
    empty->Clear();
    Write(dir, "matrix-empty.bin", *empty);

    TRef<TBaseMathPersistence> top(new TFuzzBox());
    auto& box = static_cast<TFuzzBox&>(*top);
    box.value = -0.5;
    box.text = "box";
    box.child = windowed;
    // One filled and one empty inner list, so that a list of length zero is stored as well.
    box.index = {{1, -2}, {}};
    // The list entry takes ownership on the next line. The raw pointer stays usable after the
    // second emplace_back, since growing the list moves the references and not the box itself.
    auto* inner = new TFuzzBox();
    box.items.emplace_back(inner);
    box.items.emplace_back(IMatrix(new TDoubleMatrix({7}, 1, 1)));
    inner->child = TRef<TBaseMathPersistence>(new TFuzzBox());
    Write(dir, "box-nested.bin", box);

    // The models: a Mahalanobis fit (whitening, row count, mean), an L1 centre (mean only) and
    // a robust PCA of six dimensions with four small models, its transposes and an exclusion.
    IMatrix training(
        new TDoubleMatrix({1, 2, 0.5, 3, 1, 2, 2, 5, 1, 4, 3, 3, 0, 1, 2, 2.5, 2, 1}, 3, 6));
    TDistance mahal;
    mahal.InitMahal(training, true);
    Write(dir, "distance-mahalanobis.bin", mahal);
    TDistance l1;
    l1.InitL1Dist(training, 20, 1e-6, 1e-5);
    Write(dir, "distance-l1.bin", l1);
    // Examples are columns here, eight of them with six values each, whereas the distance fits
    // above take one example per row.
    IMatrix robustExamples(TDoubleMatrix::CreateRand(8, 6, raMersenneTwister, 3));
    TFastRobustPCA robust({pcaEigVals, pcaTransposedEigVec});
    TFastRobustPCAProps robustProps;
    robustProps.NumSubSubSpaces = 4;
    robustProps.SubSpaceSizes = 0.5;
    robustProps.SubSpaceCutEPS = 0.9;
    robustProps.SubSpaceExcludeList = {{2}};
    robust.SetProperties(robustProps);
    ProcessRandSeed(1);
    // Learning reports failure by its return value, so it is checked here; otherwise an unlearned
    // model could be stored as the seed.
    if (!robust.PCA(robustExamples, 2, false))
        throw std::runtime_error("robust PCA seed not learned");
    (void)robust.EigVecsT();
    IMatrix example(new TDoubleMatrix(1, 6, 0.5));
    IMatrix projected(robust.ProjectToFeatureSpace(*example));
    Write(dir, "frpca-learned.bin", robust);

    // Prepared tests: a kept reference row and a histogram.
    const IMatrix sample(new TDoubleMatrix({2.5, -1, 4, 0.5}, 2, 2));
    TStatTest ks;
    ks.InitKolmogorv2Test(sample);
    Write(dir, "statistics-reference.bin", ks);
    TStatTest chi;
    chi.InitChisquareTest(sample, 3);
    Write(dir, "statistics-histogram.bin", chi);

    // This window would fit the 3 x 2 matrix, as 1 + 2 = 3 and 1 + 1 = 2. What makes the stream
    // wrong is its place ahead of "data", not its range.
    const TStoredMatrixProps::TProp window[] = {
        {"SubWidth", 2}, {"SubHeight", 1}, {"OffsetX", 1}, {"OffsetY", 1}};
    std::vector<TStoredMatrixProps::TProp> props = {{"Name", 0}, {"Width", 3}, {"Height", 2}};
    props.insert(props.end(), std::begin(window), std::end(window));
    props.push_back({"data", 0});
    WriteRefused(dir, "refused-window-before-data.bin", props);
    WriteRefused(dir, "refused-data-twice.bin",
                 {{"Name", 0}, {"Width", 3}, {"Height", 2}, {"data", 0}, {"data", 0}});
    WriteRefused(dir, "refused-name-after-window.bin",
                 {{"Width", 1}, {"Height", 1}, {"data", 0}, {"OffsetY", 0}, {"Name", 0}});
    // 16384 x 16384 doubles would take 2^31 bytes, one more than the largest signed 32-bit
    // integer.
    WriteRefused(dir, "refused-block-over-limit.bin",
                 {{"Name", 0}, {"Width", 16384}, {"Height", 16384}, {"data", 0}, {"SubWidth", 1}});

    // A PCA with every kept result, and a distance object.
    IMatrix examples(new TDoubleMatrix({1, 2, 4, 7, 3, 1, 0, 2, 5, 5, 6, 1}, 4, 3));
    // The transpose is requested because the last refused seed below is built from it.
    TMatrixPCA pca({pcaEigVals, pcaMeanNormalizedData, pcaTransposedEigVec});
    if (!pca.PCA(*examples, 2, false)) throw std::runtime_error("the seed PCA failed");
    Write(dir, "pca-full.bin", pca);
    TDistance distance;
    Write(dir, "distance.bin", distance);

    // Both means are clones of the same matrix, so their values agree and only the repetition is
    // left to refuse.
    TStoredPCAProps twice;
    twice.props = {{"mean", IMatrix(pca.Mean().Clone())},
                   {"pcavec", IMatrix(pca.EigVecs().Clone())},
                   {"mean", IMatrix(pca.Mean().Clone())}};
    WriteRefused(dir, "refused-pca-mean-twice.bin", twice);
    TStoredPCAProps notTransposed;
    // Works on a clone, so the model's own transpose stays as it was.
    IMatrix wrongT(pca.EigVecsT().Clone());
    // Changes a single element and leaves the shape alone, so that only a comparison of the values
    // with "pcavec" can reveal the mismatch.
    wrongT->SetItems(0, 0, wrongT->GetItems(0, 0) + 1.0);
    notTransposed.props = {{"mean", IMatrix(pca.Mean().Clone())},
                           {"pcavec", IMatrix(pca.EigVecs().Clone())},
                           {"pcavect", wrongT}};
    WriteRefused(dir, "refused-pca-transpose-differs.bin", notTransposed);
    return 0;
}
