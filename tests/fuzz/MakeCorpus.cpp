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

#include "FuzzBox.h"
#include "voralin/matrix/BinaryPersistence.h"
#include "voralin/matrix/Matrix.h"

using namespace voralin;
using namespace voralin::fuzz;

namespace {

std::string Save(TBaseMathPersistence& obj) {
    std::ostringstream out;
    obj.SaveToStream(out, TBinaryWriter::ClassType());
    return out.str();
}

void Write(const std::filesystem::path& dir, const char* name, TBaseMathPersistence& obj) {
    const std::string bytes = Save(obj);
    // Every seed must be a stream the reader accepts and writes back unchanged.
    std::istringstream in(bytes);
    TBinaryReader reader;
    const TRef<TBaseMathPersistence> back(reader.LoadFromStream(in));
    if (Save(*back) != bytes)
        throw std::runtime_error(std::string("seed does not round-trip: ") + name);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    std::printf("%s: %zu bytes\n", name, bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    RegisterPersistentClass(&kFuzzBoxClass);
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);

    IMatrix windowed(new TDoubleMatrix({1, 2, 3, 4, 5, 6}, 3, 2));
    windowed->SetName("m");
    windowed->SetSubMatrix(1, 0, 2, 2);
    Write(dir, "matrix-windowed.bin", *windowed);

    IMatrix special(new TDoubleMatrix(5, 1));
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
    box.index = {{1, -2}, {}};
    auto* inner = new TFuzzBox();
    box.items.emplace_back(inner);
    box.items.emplace_back(IMatrix(new TDoubleMatrix({7}, 1, 1)));
    inner->child = TRef<TBaseMathPersistence>(new TFuzzBox());
    Write(dir, "box-nested.bin", box);
    return 0;
}
