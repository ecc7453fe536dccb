// TDoubleMatrix on the persistence protocol: what it writes and how it takes a load back.
#include <cstdint>
#include <iterator>
#include <string>

#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/matrix/Matrix.h"

namespace voralin {

namespace {

// The matrix's properties in the order DefineProps writes them.
constexpr const char* kStoredOrder[] = {"Name",     "Width",     "Height",  "data",
                                        "SubWidth", "SubHeight", "OffsetX", "OffsetY"};
constexpr int kStoredCount = static_cast<int>(std::size(kStoredOrder));
static_assert(kStoredCount <= 8, "one bit of fLoadedProps per property");

// Position of Name in the stored order; -1 for a name the matrix does not store.
int StoredIndex(const std::string& Name) noexcept {
    for (int i = 0; i < kStoredCount; ++i)
        if (SameText(Name, kStoredOrder[i])) return i;
    return -1;
}

} // namespace

// A property may arrive once, and only after the ones written before it: "data" resets the
// window, so a window before it would be lost, and a second value would silently win.
void TDoubleMatrix::NoteLoadedProperty(const std::string& Name) {
    const int index = StoredIndex(Name);
    if (index < 0) return;
    const unsigned bit = 1u << index;
    if ((fLoadedProps & bit) != 0)
        throw EPersistenceFormatError(std::string("The loaded matrix stores \"") +
                                      kStoredOrder[index] + "\" twice.");
    if ((fLoadedProps >> index) != 0) {
        int later = kStoredCount - 1;
        while ((fLoadedProps & (1u << later)) == 0)
            --later;
        throw EPersistenceFormatError(std::string("The loaded matrix stores \"") +
                                      kStoredOrder[index] + "\" after \"" + kStoredOrder[later] +
                                      "\".");
    }
    fLoadedProps = static_cast<uint8_t>(fLoadedProps | bit);
}

// Checked before the data is read or allocated: a size whose block is not representable is
// refused as stored data, not left to the allocator's integer-overflow error.
void TDoubleMatrix::CheckLoadedSizeFits(int32_t aWidth, int32_t aHeight) {
    if (aWidth > 0 && aHeight > 0 && !BlockFits(aWidth, aHeight))
        throw EPersistenceFormatError("The loaded matrix size exceeds the 32-bit block limit.");
}

std::string TDoubleMatrix::ClassIdentifier() const {
    return "MTX";
}

void TDoubleMatrix::DefineProps() {
    AddStringProperty("Name", fName);
    AddIntProperty("Width", fWidth);
    AddIntProperty("Height", fHeight);
    {
        // The elements are collected through the window, which must span the whole matrix
        // meanwhile; it is put back also when the writer fails.
        struct TRestoreWindow {
            TDoubleMatrix& m;
            int32_t x, y, w, h;
            ~TRestoreWindow() {
                m.fOffsetX = x;
                m.fOffsetY = y;
                m.fSubWidth = w;
                m.fSubHeight = h;
            }
        } restore{*this, fOffsetX, fOffsetY, fSubWidth, fSubHeight};
        UseFullMatrix();
        AddDoubleArrProperty("data", SubMatrix());
    }
    AddIntProperty("SubWidth", fSubWidth);
    AddIntProperty("SubHeight", fSubHeight);
    AddIntProperty("OffsetX", fOffsetX);
    AddIntProperty("OffsetY", fOffsetY);
}

TPersistPropType TDoubleMatrix::PropTypeOfName(const std::string& Name) const {
    if (SameText(Name, "Name")) return pkString;
    if (SameText(Name, "Width") || SameText(Name, "Height") || SameText(Name, "SubWidth") ||
        SameText(Name, "SubHeight") || SameText(Name, "OffsetX") || SameText(Name, "OffsetY"))
        return pkInteger;
    if (SameText(Name, "data")) return pkDouble;
    return TBaseMathPersistence::PropTypeOfName(Name);
}

void TDoubleMatrix::OnLoadStringProperty(const std::string& Name, const std::string& Value) {
    NoteLoadedProperty(Name);
    if (SameText(Name, "Name"))
        fName = Value;
    else
        TBaseMathPersistence::OnLoadStringProperty(Name, Value);
}

void TDoubleMatrix::OnLoadIntProperty(const std::string& Name, int32_t Value) {
    NoteLoadedProperty(Name);
    if (SameText(Name, "Width"))
        fWidth = Value;
    else if (SameText(Name, "Height")) {
        CheckLoadedSizeFits(fWidth, Value); // "Width" came before, or not at all
        fHeight = Value;
    } else if (SameText(Name, "SubWidth"))
        fSubWidth = Value;
    else if (SameText(Name, "SubHeight"))
        fSubHeight = Value;
    else if (SameText(Name, "OffsetX"))
        fOffsetX = Value;
    else if (SameText(Name, "OffsetY"))
        fOffsetY = Value;
    else
        TBaseMathPersistence::OnLoadIntProperty(Name, Value);
}

void TDoubleMatrix::OnLoadDoubleArr(const std::string& Name, const TDoubleDynArray& Value) {
    if (!SameText(Name, "data")) {
        TBaseMathPersistence::OnLoadDoubleArr(Name, Value);
        return;
    }
    NoteLoadedProperty(Name);
    if (Value.empty()) return;
    const int32_t width = fWidth;
    const int32_t height = fHeight;
    if (width <= 0 || height <= 0 || int64_t{width} * height != static_cast<int64_t>(Value.size()))
        throw EBaseMatrixException("The loaded array does not fit the expected size.");
    CheckLoadedSizeFits(width, height);
    // The sizes were stored into the fields without reallocating, so the block (if any) does
    // not belong to them even when its size happens to match.
    Clear();
    SetWidthHeight(width, height);
    MatrixCopy(fData, fLineWidth, Value.data(), CheckedMul(width, 8), width, height);
    fLoadedWidth = width;
    fLoadedHeight = height;
}

void TDoubleMatrix::OnLoadFinished() {
    if (fWidth < 0 || fHeight < 0 || fSubWidth < 0 || fSubHeight < 0 || fOffsetX < 0 ||
        fOffsetY < 0)
        throw EPersistenceFormatError("The loaded matrix has a negative size or offset.");
    // Only "data" allocates, and only for the sizes it was given; sizes loaded without it, or
    // changed after it, have no block behind them.
    if (fWidth != fLoadedWidth || fHeight != fLoadedHeight)
        throw EPersistenceFormatError("The loaded matrix size does not match its data.");
    if (int64_t{fOffsetX} + fSubWidth > fWidth || int64_t{fOffsetY} + fSubHeight > fHeight)
        throw EPersistenceFormatError("The loaded window lies outside the matrix.");
    // An empty stored matrix: drop the block the empty object was created with.
    if (fWidth == 0) Clear();
}

} // namespace voralin
