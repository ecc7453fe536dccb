/*
 * Implements a dense row-major matrix of doubles in one heap block, seen through a window (an
 * offset and a sub size) that element access, copies and shape changes work on. Line widths are in
 * bytes and may include padding, so whole areas are copied with a stride on each side.
 * ReserveMemory and Resize replace the block and Clear frees it. In-place shape changes either
 * reinterpret the same bytes or build a second matrix and take its block with TakeOver. Changing
 * the size resets the window to the full matrix.
 */
#include "voralin/matrix/Matrix.h"
#include "voralin/core/detail/Raise.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"

namespace voralin {

namespace {

// Constant-initialized, so start-up code of other translation units already finds a usable class
// reference.
constinit const TMatrixClassDescFor<TDoubleMatrix> kDoubleMatrixClass("TDoubleMatrix");

// A block on its way into a matrix: mem holds the raw allocation until Release hands it to
// fMemory, and data is the aligned first element, which may lie some bytes behind the start of
// that allocation.
struct TBlock {
    TMtxScratch mem;
    double* data;
    int32_t lineWidth;
};

// Line width of a width x height block; EIntOverflow unless every byte offset of the block,
// and its 32 spare bytes, fit 32 bits.
int32_t BlockLineWidth(int32_t width, int32_t height) {
    // Rows are rounded up to 4 doubles, so with an aligned start each row begins on a 32-byte
    // boundary: width 5 gives 8 * 8 = 64 bytes. A single column stays packed at 8 bytes per row.
    const int32_t lineWidth = width == 1 ? 8 : CheckedMul(CheckedAdd(width, 3) & ~3, 8);
    // Called only for its exception; the result is dropped. At width 1000 a row takes 8000 bytes,
    // so 268435 rows still fit and 268436 raise.
    CheckedAdd(CheckedMul(height, lineWidth), 32);
    return lineWidth;
}

} // namespace

// Runs the same arithmetic as the allocation, so both agree on the limit. It tests for overflow
// only: a zero size passes, and a true result does not promise that the heap has room.
bool TDoubleMatrix::BlockFits(int32_t aWidth, int32_t aHeight) noexcept {
    try {
        BlockLineWidth(aWidth, aHeight);
        return true;
    } catch (const EIntOverflow&) {
        return false;
    }
}

namespace {

// A fresh zeroed block, data 32-byte aligned; std::bad_alloc when the heap has no room.
TBlock AllocBlock(int32_t width, int32_t height) {
    const int32_t lineWidth = BlockLineWidth(width, height);
    TBlock block{TMtxScratch(), nullptr, lineWidth};
    if (width == 1) {
        const auto addr = reinterpret_cast<uintptr_t>(block.mem.Zeroed(int64_t{height} * 8 + 32));
        // Only the start of a packed column needs aligning. Rounding up skips at most 31 bytes,
        // which the 32 spare bytes cover: a raw address of 0x1008 gives data at 0x1020.
        block.data = reinterpret_cast<double*>((addr + 31) & ~uintptr_t{31});
    } else {
        void* mem = nullptr;
        block.data = MtxAllocMatrix(width, height, block.lineWidth, mem);
        block.mem.Adopt(mem);
    }
    // Serves both branches; in the single-column one a null address also rounds to null.
    if (!block.mem.Raw() || block.data == nullptr) throw std::bad_alloc();
    return block;
}

// Element of a block at column x, row y.
inline double* At(double* data, int32_t lineWidth, int32_t x, int32_t y) noexcept {
    // lineWidth counts bytes, x counts doubles.
    return RowAt(data, lineWidth, y) + x;
}

} // namespace

// The pointer itself is not const and can be redirected at run time; constinit only fixes when its
// first value is set.
constinit TDoubleMatrixClass DefaultMatrixClass = &kDoubleMatrixClass;

namespace {
// Readers find stored matrices ("MTX") in the registry from start-up on.
constinit const TPersistentClassFor<TDoubleMatrix> kDoubleMatrixPersistentClass("MTX");
// The comma expression makes the registration run as part of initializing this flag, whose value
// is not used.
[[maybe_unused]] const bool kDoubleMatrixRegistered =
    (RegisterPersistentClass(&kDoubleMatrixPersistentClass), true);
} // namespace

TPersistentClass DoubleMatrixPersistentClass() noexcept {
    return &kDoubleMatrixPersistentClass;
}

// ---- class references ----

TDoubleMatrix* TDoubleMatrixClassDesc::CreateDyn(std::span<const double> Data, int32_t aWidth,
                                                 int32_t aHeight) const {
    return CreateDyn(Data, 0, aWidth, aHeight);
}

TDoubleMatrix* TDoubleMatrixClassDesc::CreateDyn(std::span<const double> Data, int32_t fromDataIdx,
                                                 int32_t aWidth, int32_t aHeight) const {
    // The product is formed in 64 bits, which two 32-bit factors cannot overflow. Data may hold
    // more than needed: of 10 values, offset 4 leaves exactly the six for a 2 x 3 matrix, and
    // offset 5 raises.
    const int64_t count = int64_t{aWidth} * aHeight;
    if (count <= 0 || fromDataIdx < 0 || static_cast<int64_t>(Data.size()) - fromDataIdx < count)
        Raise("Dimension error");
    std::unique_ptr<TDoubleMatrix> result(Create(aWidth, aHeight, 0.0));
    // The source rows are packed, the rows of the result may be padded, so each side has its own
    // stride in bytes.
    MatrixCopy(result->StartElement(), result->LineWidth(), Data.data() + fromDataIdx,
               CheckedMul(aWidth, 8), aWidth, aHeight);
    return result.release();
}

TDoubleMatrix* TDoubleMatrixClassDesc::CreateEye(int32_t aWidth) const {
    TDoubleMatrix* result = Create(aWidth, aWidth, 0.0);
    // The matrix starts out zeroed, so only the diagonal is written.
    for (int32_t i = 0; i < aWidth; ++i)
        (*result)(i, i) = 1.0;
    return result;
}

TDoubleMatrix* TDoubleMatrixClassDesc::CreateLinSpace(int32_t aVecLen, double StartVal,
                                                      double EndVal) const {
    VORALIN_ASSERT(aVecLen >= 0, "Error: initialized by negative len");
    TDoubleMatrix* result = Create(1, aVecLen, 0.0);
    // With fewer than two elements the divisor is 1 instead of 0. Five elements from 0 to 1 get a
    // step of 0.25; a single element just holds StartVal.
    const double step = (EndVal - StartVal) / (aVecLen >= 2 ? aVecLen - 1 : 1);
    // Accumulated like the reference sequence, not StartVal + k * step.
    double value = StartVal;
    for (int32_t k = 0; k < aVecLen; ++k) {
        (*result)(0, k) = value;
        value += step;
    }
    // Repeated addition gathers rounding errors, so the last element is set to EndVal exactly.
    if (aVecLen > 1) (*result)(0, aVecLen - 1) = EndVal;
    return result;
}

// ---- construction ----

TDoubleMatrix::TDoubleMatrix() : TDoubleMatrix(TEmptyTag{}) {
    // The delegated constructor has finished by now, so if this throws, the destructor still runs.
    // The other constructors that delegate to the tag rely on the same rule.
    SetWidthHeight(1, 1);
}

TDoubleMatrix::TDoubleMatrix(int32_t aWidth, int32_t aHeight, double initVal)
    : TDoubleMatrix(TEmptyTag{}) {
    SetWidthHeight(aWidth, aHeight);
    // A new block is already zeroed. -0.0 compares equal to 0.0, so it leaves the elements at
    // +0.0.
    if (initVal != 0.0) SetValue(initVal);
}

// Adopts a block of the caller. Clear later passes data itself to MtxFree, so it must be the start
// of an allocation that MtxFree can release, not an address inside one.
TDoubleMatrix::TDoubleMatrix(double* data, int32_t aLineWidth, int32_t aWidth, int32_t aHeight)
    : TDoubleMatrix(TEmptyTag{}) {
    // Ownership passes first, so a rejected block is freed with the object.
    fMemory = data;
    // The stride must be whole doubles and hold a full row: width 3 needs at least 24 bytes, and
    // 28 is refused. Since 24 is accepted, rows of an adopted block need not start on 32-byte
    // boundaries.
    if (data == nullptr || aWidth < 1 || aHeight < 1 || aLineWidth % 8 != 0 ||
        int64_t{aLineWidth} < int64_t{aWidth} * 8)
        Raise("Dimension error");
    // Only the overflow check matters here: byte offsets inside the block must fit 32 bits.
    CheckedMul(aHeight, aLineWidth);
    fData = data;
    fLineWidth = aLineWidth;
    fWidth = aWidth;
    fHeight = aHeight;
    UseFullMatrix();
}

TDoubleMatrix::TDoubleMatrix(std::span<const double> values, int32_t aWidth, int32_t aHeight)
    : TDoubleMatrix(TEmptyTag{}) {
    Assign(values, aWidth, aHeight);
}

TDoubleMatrix::TDoubleMatrix(std::initializer_list<double> values, int32_t aWidth, int32_t aHeight)
    : TDoubleMatrix(TEmptyTag{}) {
    Assign(values, aWidth, aHeight);
}

TDoubleMatrix::~TDoubleMatrix() {
    Clear();
}

TDoubleMatrix* TDoubleMatrix::CreateDyn(std::span<const double> Data, int32_t aWidth,
                                        int32_t aHeight) {
    return ClassType()->CreateDyn(Data, aWidth, aHeight);
}

TDoubleMatrix* TDoubleMatrix::CreateDyn(std::span<const double> Data, int32_t fromDataIdx,
                                        int32_t aWidth, int32_t aHeight) {
    return ClassType()->CreateDyn(Data, fromDataIdx, aWidth, aHeight);
}

TDoubleMatrix* TDoubleMatrix::CreateEye(int32_t aWidth) {
    return ClassType()->CreateEye(aWidth);
}

TDoubleMatrix* TDoubleMatrix::CreateLinSpace(int32_t aVecLen, double StartVal, double EndVal) {
    return ClassType()->CreateLinSpace(aVecLen, StartVal, EndVal);
}

TDoubleMatrixClass TDoubleMatrix::ClassType() noexcept {
    return &kDoubleMatrixClass;
}

// Reshape, Transpose and Clone create their results through this class reference.
TDoubleMatrixClass TDoubleMatrix::ResultClass() const {
    return ClassType();
}

// The returned reference does not own the matrix, so the handle has to outlive its use.
TDoubleMatrix& ObjectOf(const IMatrix& Value) {
    VORALIN_ASSERT(Value.GetObjRef() != nullptr, "Matrix handle not assigned");
    return *Value.GetObjRef();
}

// ---- storage and window ----

double* TDoubleMatrix::WindowElement(int32_t x, int32_t y) const noexcept {
    // Does no range check; callers compare x and y with the window first. With the window at
    // offset (2, 1), element (0, 0) is column 2, row 1 of the block.
    return At(fData, fLineWidth, fOffsetX + x, fOffsetY + y);
}

// An unchanged size keeps the block with its old contents and window, so callers cannot count on
// zeros. A new block is zeroed, but its window stays 0 x 0 until the caller runs UseFullMatrix.
void TDoubleMatrix::ReserveMemory(int32_t aWidth, int32_t aHeight) {
    if (aWidth == fWidth && aHeight == fHeight && aWidth > 0 && aHeight > 0 && fMemory != nullptr)
        return;
    // SetWidthHeight raises for such sizes before it gets here; a direct call empties the matrix.
    if (aWidth < 1 || aHeight < 1) {
        Clear();
        return;
    }
    BlockLineWidth(aWidth, aHeight); // an overflowing size leaves the matrix untouched
    // The old block goes before the new one is requested, so the two never take up memory
    // together. The price is that a failed allocation leaves the matrix empty.
    Clear();
    TBlock block = AllocBlock(aWidth, aHeight);
    fMemory = block.mem.Release();
    fData = block.data;
    fLineWidth = block.lineWidth;
    fWidth = aWidth;
    fHeight = aHeight;
}

void TDoubleMatrix::SetWidthHeight(int32_t aWidth, int32_t aHeight) {
    if (aWidth < 1 || aHeight < 1) Raise("Dimension error");
    ReserveMemory(aWidth, aHeight);
    UseFullMatrix();
}

double* TDoubleMatrix::StartElement() noexcept {
    // Tests the size of the block, not of the window: an empty window over existing storage still
    // yields a pointer.
    return fWidth > 0 && fHeight > 0 ? WindowElement(0, 0) : nullptr;
}

const double* TDoubleMatrix::StartElement() const noexcept {
    return fWidth > 0 && fHeight > 0 ? WindowElement(0, 0) : nullptr;
}

void TDoubleMatrix::Resize(int32_t aNewWidth, int32_t aNewHeight) {
    if (aNewWidth < 1 || aNewHeight < 1) Raise("Width and height need to be greater than 0");
    // Allocated before the old block is freed, because the kept elements are copied across. If
    // this throws, the matrix is unchanged.
    TBlock block = AllocBlock(aNewWidth, aNewHeight);
    // What survives is the top left of the window, not of the block: a 4 x 4 matrix with a 2 x 2
    // window resized to 3 x 3 keeps four elements, and the other five are zero.
    const int32_t keepWidth = std::min(aNewWidth, fSubWidth);
    const int32_t keepHeight = std::min(aNewHeight, fSubHeight);
    if (keepWidth > 0 && keepHeight > 0)
        MatrixCopy(block.data, block.lineWidth, StartElement(), fLineWidth, keepWidth, keepHeight);
    Clear();
    fMemory = block.mem.Release();
    fData = block.data;
    fLineWidth = block.lineWidth;
    fWidth = aNewWidth;
    fHeight = aNewHeight;
    UseFullMatrix();
}

void TDoubleMatrix::Clear() noexcept {
    // fMemory is the raw allocation; fData may be shifted for alignment and must not be freed.
    // Nulling both keeps a later call, such as the destructor's, from freeing the block twice.
    MtxFree(fMemory);
    fMemory = nullptr;
    fData = nullptr;
    fLineWidth = 0;
    fWidth = 0;
    fHeight = 0;
    fSubWidth = 0;
    fSubHeight = 0;
    fOffsetX = 0;
    fOffsetY = 0;
}

TDoubleDynArray TDoubleMatrix::SubMatrix() const {
    // Receives the window row by row without padding. An empty window gives an empty array and
    // skips the copy.
    TDoubleDynArray result(static_cast<size_t>(VecLen()));
    if (!result.empty())
        MatrixCopy(result.data(), fSubWidth * 8, StartElement(), fLineWidth, fSubWidth, fSubHeight);
    return result;
}

void TDoubleMatrix::SetSubMatrix(int32_t x, int32_t y, int32_t Subwidth, int32_t Subheight) {
    // Coordinates refer to the whole block, not to the current window, and a size of 0 is allowed.
    // The sums are formed in 64 bits so that a large x cannot wrap, and both checks come before
    // the first field changes.
    if (x < 0 || Subwidth < 0 || int64_t{x} + Subwidth > fWidth) Raise("Dimension x error");
    if (y < 0 || Subheight < 0 || int64_t{y} + Subheight > fHeight) Raise("Dimension y error");
    fOffsetX = x;
    fOffsetY = y;
    fSubWidth = Subwidth;
    fSubHeight = Subheight;
}

void TDoubleMatrix::UseFullMatrix() noexcept {
    fOffsetX = 0;
    fOffsetY = 0;
    fSubWidth = fWidth;
    fSubHeight = fHeight;
}

// ---- elements ----

double TDoubleMatrix::GetItems(int32_t x, int32_t y) const {
    // The limits are those of the window, so elements of the block outside it cannot be reached
    // this way.
    if (x < 0 || x >= fSubWidth || y < 0 || y >= fSubHeight) Raise("Dimension error");
    return *WindowElement(x, y);
}

void TDoubleMatrix::SetItems(int32_t x, int32_t y, double Value) {
    (*this)(x, y) = Value;
}

double& TDoubleMatrix::operator()(int32_t x, int32_t y) {
    if (x < 0 || x >= fSubWidth || y < 0 || y >= fSubHeight) Raise("Dimension error");
    return *WindowElement(x, y);
}

double TDoubleMatrix::operator()(int32_t x, int32_t y) const {
    return GetItems(x, y);
}

double TDoubleMatrix::GetVecItem(int32_t idx) const {
    if (idx < 0 || idx >= VecLen()) Raise("Dimension error");
    // Indices run row by row through the window: at a width of 3, index 7 is column 1, row 2. For
    // an empty window the check above raises before the division by a zero width.
    return *WindowElement(idx % fSubWidth, idx / fSubWidth);
}

void TDoubleMatrix::SetVecItem(int32_t idx, double Value) {
    if (idx < 0 || idx >= VecLen()) Raise("Dimension error");
    *WindowElement(idx % fSubWidth, idx / fSubWidth) = Value;
}

void TDoubleMatrix::SetRow(int32_t row, const TDoubleMatrix& Values, int32_t ValRow) {
    if (Values.fSubWidth != fSubWidth) Raise("Dimension Error");
    if (row < 0 || row >= fSubHeight || ValRow < 0 || ValRow >= Values.fSubHeight)
        Raise("Error index out of bounds");
    // Skipping a row copied onto itself avoids a copy whose source and destination overlap; two
    // different rows share no elements.
    if (fSubWidth == 0 || (&Values == this && ValRow == row)) return;
    MatrixCopy(WindowElement(0, row), fLineWidth, Values.WindowElement(0, ValRow),
               Values.fLineWidth, fSubWidth, 1);
}

void TDoubleMatrix::SetRow(int32_t row, const IMatrix& Values, int32_t ValRow) {
    SetRow(row, ObjectOf(Values), ValRow);
}

void TDoubleMatrix::SetRow(int32_t row, std::span<const double> Values) {
    if (static_cast<int64_t>(Values.size()) != fSubWidth) Raise("Dimension Error");
    if (row < 0 || row >= fSubHeight) Raise("Error index out of bounds");
    if (fSubWidth == 0) return;
    MatrixCopy(WindowElement(0, row), fLineWidth, Values.data(), fSubWidth * 8, fSubWidth, 1);
}

void TDoubleMatrix::SetRow(int32_t row, std::initializer_list<double> Values) {
    SetRow(row, std::span<const double>(Values.begin(), Values.size()));
}

void TDoubleMatrix::SetColumn(int32_t col, const TDoubleMatrix& Values, int32_t ValCols) {
    if (Values.fSubHeight != fSubHeight) Raise("Dimension error");
    if (col < 0 || col >= fSubWidth || ValCols < 0 || ValCols >= Values.fSubWidth)
        Raise("Error index out of bounds");
    if (fSubHeight == 0 || (&Values == this && ValCols == col)) return;
    // A column is copied as a block one element wide, with the line widths stepping from row to
    // row.
    MatrixCopy(WindowElement(col, 0), fLineWidth, Values.WindowElement(ValCols, 0),
               Values.fLineWidth, 1, fSubHeight);
}

void TDoubleMatrix::SetColumn(int32_t col, const IMatrix& Values, int32_t ValCols) {
    SetColumn(col, ObjectOf(Values), ValCols);
}

void TDoubleMatrix::SetColumn(int32_t col, std::span<const double> Values) {
    if (static_cast<int64_t>(Values.size()) != fSubHeight) Raise("Dimension error");
    if (col < 0 || col >= fSubWidth) Raise("Error index out of bounds");
    if (fSubHeight == 0) return;
    // The packed values are read as a single column whose rows lie 8 bytes apart.
    MatrixCopy(WindowElement(col, 0), fLineWidth, Values.data(), 8, 1, fSubHeight);
}

void TDoubleMatrix::SetColumn(int32_t col, std::initializer_list<double> Values) {
    SetColumn(col, std::span<const double>(Values.begin(), Values.size()));
}

void TDoubleMatrix::SetValue(double initVal) noexcept {
    // Goes row by row, since padding and elements outside the window can lie between two rows and
    // must stay untouched.
    for (int32_t y = 0; y < fSubHeight; ++y) {
        double* row = WindowElement(0, y);
        for (int32_t x = 0; x < fSubWidth; ++x)
            row[x] = initVal;
    }
}

void TDoubleMatrix::MaskedSetValue(const TBooleanDynArray& Mask, double newVal) {
    if (static_cast<int64_t>(Mask.size()) != VecLen())
        Raise("Error number of mask elements must be the same as the matrix dimension");
    // Runs through the mask without gaps, one entry per window element in row order, while the row
    // pointer skips padding.
    size_t maskIdx = 0;
    for (int32_t y = 0; y < fSubHeight; ++y) {
        double* row = WindowElement(0, y);
        // A false entry marks the element to overwrite, a true one protects it: mask {true, false}
        // and newVal 9 turn {1, 2} into {1, 9}.
        for (int32_t x = 0; x < fSubWidth; ++x, ++maskIdx)
            if (!Mask[maskIdx]) row[x] = newVal;
    }
}

// ---- shape ----

TDoubleMatrix* TDoubleMatrix::Reshape(int32_t newWidth, int32_t newHeight, bool ColMajor) const {
    if (fSubWidth < 1 || fSubHeight < 1) Raise("Error operation not allowed on empty matrices");
    const int64_t count = int64_t{fSubWidth} * fSubHeight;
    if (count != int64_t{newWidth} * newHeight)
        Raise("Error new dimension does not fit into the old one");
    std::unique_ptr<TDoubleMatrix> result(ResultClass()->Create(newWidth, newHeight, 0.0));
    TDoubleMatrix& dest = *result;
    // Element k of the walk: row-major on both sides, or column-major on both sides.
    for (int64_t k = 0; k < count; ++k) {
        // Take rows {1, 2}, {3, 4}, {5, 6} reshaped to width 3, height 2. By rows the result is
        // {1, 2, 3}, {4, 5, 6}. With ColMajor the walk reads 1, 3, 5, 2, 4, 6 and fills columns,
        // giving {1, 5, 4}, {3, 2, 6}.
        const auto src = ColMajor ? WindowElement(static_cast<int32_t>(k / fSubHeight),
                                                  static_cast<int32_t>(k % fSubHeight))
                                  : WindowElement(static_cast<int32_t>(k % fSubWidth),
                                                  static_cast<int32_t>(k / fSubWidth));
        double* dst = ColMajor ? dest.WindowElement(static_cast<int32_t>(k / newHeight),
                                                    static_cast<int32_t>(k % newHeight))
                               : dest.WindowElement(static_cast<int32_t>(k % newWidth),
                                                    static_cast<int32_t>(k / newWidth));
        *dst = *src;
    }
    return result.release();
}

void TDoubleMatrix::ReshapeInPlace(int32_t newWidth, int32_t newHeight, bool ColMajor) {
    if (fWidth < 1 || fHeight < 1) Raise("Error operation not allowed on empty matrices");
    if (fOffsetX != 0 || fOffsetY != 0 || fSubWidth != fWidth || fSubHeight != fHeight)
        Raise("Operation only allowed on full matrices");
    if (int64_t{fWidth} * fHeight != int64_t{newWidth} * newHeight)
        Raise("Error new dimension does not fit into the old one");
    // The product test alone would let two negative sizes through: -2 x -3 matches a matrix of 6
    // elements.
    if (newWidth < 1 || newHeight < 1) Raise("Dimension error");
    // A matrix 4 wide and 3 high has 32-byte rows without padding and becomes 6 x 2 with 48-byte
    // rows, in place. One allocated 3 wide has padded rows and takes the copy below, as does any
    // column-major request.
    if (!ColMajor && int64_t{fLineWidth} == int64_t{fWidth} * 8) {
        // Packed rows: the same bytes read with the new row length.
        fLineWidth = newWidth * 8;
        fWidth = newWidth;
        fHeight = newHeight;
        UseFullMatrix();
        return;
    }
    // The handle owns the reshaped matrix. TakeOver empties it, so only the shell is left to free
    // at the end of the scope.
    IMatrix reshaped(Reshape(newWidth, newHeight, ColMajor));
    TakeOver(*reshaped);
}

TDoubleMatrix* TDoubleMatrix::AsVector(bool ColMajor) const {
    // A single row reads the same in both orders, so a copy of the window is enough.
    if (fSubHeight == 1) return Clone();
    return Reshape(CheckedMul(fSubWidth, fSubHeight), 1, ColMajor);
}

TDoubleMatrix* TDoubleMatrix::Transpose() const {
    if (fSubWidth < 1 || fSubHeight < 1) Raise("No data assigned");
    std::unique_ptr<TDoubleMatrix> result(ResultClass()->Create(fSubHeight, fSubWidth, 0.0));
    MatrixTranspose(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth,
                    fSubWidth, fSubHeight);
    return result.release();
}

void TDoubleMatrix::TransposeInPlace() {
    if (fSubWidth < 1 || fSubHeight < 1) Raise("No data assigned");
    if (fOffsetX != 0 || fOffsetY != 0 || fSubWidth != fWidth || fSubHeight != fHeight)
        Raise("Operation only allowed on full matrices");
    // Vectors whose elements are contiguous only change how the bytes are read.
    if (fWidth == 1 && fLineWidth == 8) {
        fLineWidth = CheckedMul(fHeight, 8);
        fWidth = fHeight;
        fHeight = 1;
        UseFullMatrix();
        return;
    }
    // The elements of a single row are adjacent whatever its line width, so the stride needs no
    // test; padding behind them is simply no longer counted.
    if (fHeight == 1) {
        fLineWidth = 8;
        fHeight = fWidth;
        fWidth = 1;
        UseFullMatrix();
        return;
    }
    IMatrix transposed(Transpose());
    TakeOver(*transposed);
}

// ---- copying between matrices ----

void TDoubleMatrix::Assign(const TDoubleMatrix& Value, bool OnlySubElements) {
    // Handled apart because SetWidthHeight could free the block that is also the source.
    if (&Value == this) {
        // Agrees with the full copy below, which takes over the size of the window and leaves its
        // offset at (0, 0).
        if (!OnlySubElements) {
            fOffsetX = 0;
            fOffsetY = 0;
        } else if (fOffsetX != 0 || fOffsetY != 0 || fSubWidth != fWidth || fSubHeight != fHeight) {
            // The clone holds just the window, and taking its block drops the rest of the old one.
            IMatrix window(Clone());
            TakeOver(*window);
        }
        return;
    }
    if (OnlySubElements) {
        // An empty source window raises here, before this matrix has changed.
        SetWidthHeight(Value.fSubWidth, Value.fSubHeight);
        MatrixCopy(fData, fLineWidth, Value.StartElement(), Value.fLineWidth, fWidth, fHeight);
    } else {
        SetWidthHeight(Value.fWidth, Value.fHeight);
        // Copies the whole block from its first element, including what lies outside the source's
        // window.
        MatrixCopy(fData, fLineWidth, Value.fData, Value.fLineWidth, fWidth, fHeight);
        fSubWidth = Value.fSubWidth;
        fSubHeight = Value.fSubHeight;
    }
    fName = Value.fName;
}

void TDoubleMatrix::Assign(const IMatrix& Value, bool OnlySubElements) {
    Assign(ObjectOf(Value), OnlySubElements);
}

void TDoubleMatrix::Assign(std::span<const double> Values, int32_t W, int32_t H) {
    const int64_t count = int64_t{W} * H;
    // The length must match exactly, whereas CreateDyn accepts a longer span. Values must not
    // point into this matrix, since the next call may free the old block before the copy reads it.
    if (count <= 0 || static_cast<int64_t>(Values.size()) != count) Raise("Dimension error");
    SetWidthHeight(W, H);
    MatrixCopy(fData, fLineWidth, Values.data(), W * 8, W, H);
}

void TDoubleMatrix::Assign(std::initializer_list<double> Values, int32_t W, int32_t H) {
    Assign(std::span<const double>(Values.begin(), Values.size()), W, H);
}

void TDoubleMatrix::AssignSubMatrix(const TDoubleMatrix& Value, int32_t X, int32_t Y) {
    // X and Y count from the corner of this matrix's window, and the source has to fit inside that
    // window completely.
    if (X < 0 || Y < 0 || int64_t{X} + Value.fSubWidth > fSubWidth ||
        int64_t{Y} + Value.fSubHeight > fSubHeight)
        Raise("Dimension error");
    // A matrix fits into itself only at (0, 0): nothing to copy then.
    if (Value.fSubWidth < 1 || Value.fSubHeight < 1 || &Value == this) return;
    MatrixCopy(WindowElement(X, Y), fLineWidth, Value.StartElement(), Value.fLineWidth,
               Value.fSubWidth, Value.fSubHeight);
}

void TDoubleMatrix::AssignSubMatrix(const IMatrix& Value, int32_t X, int32_t Y) {
    AssignSubMatrix(ObjectOf(Value), X, Y);
}

void TDoubleMatrix::Append(const TDoubleMatrix& Value, bool appendColumns) {
    // Kept in locals because Resize changes the window, and the old size is the position where the
    // new part starts.
    const int32_t w = fSubWidth;
    const int32_t h = fSubHeight;
    if (appendColumns && Value.fSubHeight != h)
        Raise("Dimension error, number of rows are not equal");
    if (!appendColumns && Value.fSubWidth != w)
        Raise("Dimension error, number of columns are not equal");
    // Read before the Resize, since Value may be this very matrix.
    const int32_t valueWidth = Value.fSubWidth;
    const int32_t valueHeight = Value.fSubHeight;
    // Appending to itself: the source window goes away with the old block.
    IMatrix selfCopy;
    const TDoubleMatrix* src = &Value;
    if (&Value == this && w > 0 && h > 0) {
        selfCopy = IMatrix(Clone());
        src = selfCopy.get();
    }
    // Resize keeps only the window, so elements outside it are lost. Appending 2 columns to a 3 x
    // 2 window gives 5 x 2, and the new part starts at column 3.
    if (appendColumns)
        Resize(CheckedAdd(w, valueWidth), h);
    else
        Resize(w, CheckedAdd(h, valueHeight));
    // An empty Value adds no elements, but the Resize has already reduced the block to the window.
    if (valueWidth < 1 || valueHeight < 1) return;
    MatrixCopy(appendColumns ? WindowElement(w, 0) : WindowElement(0, h), fLineWidth,
               src->StartElement(), src->fLineWidth, valueWidth, valueHeight);
}

void TDoubleMatrix::Append(const IMatrix& Value, bool appendColumns) {
    Append(ObjectOf(Value), appendColumns);
}

// Moves block and window without copying elements. Value is left empty, so its destructor cannot
// free the moved block. The name is not moved, unlike in Assign, which copies it.
void TDoubleMatrix::TakeOver(TDoubleMatrix& Value) {
    if (&Value == this) return;
    Clear();
    fMemory = std::exchange(Value.fMemory, nullptr);
    fData = std::exchange(Value.fData, nullptr);
    fLineWidth = std::exchange(Value.fLineWidth, 0);
    fWidth = std::exchange(Value.fWidth, 0);
    fHeight = std::exchange(Value.fHeight, 0);
    fSubWidth = std::exchange(Value.fSubWidth, 0);
    fSubHeight = std::exchange(Value.fSubHeight, 0);
    fOffsetX = std::exchange(Value.fOffsetX, 0);
    fOffsetY = std::exchange(Value.fOffsetY, 0);
}

void TDoubleMatrix::TakeOver(const IMatrix& Value) {
    TakeOver(ObjectOf(Value));
}

TDoubleMatrix* TDoubleMatrix::Clone() const {
    std::unique_ptr<TDoubleMatrix> result(ResultClass()->Create(fSubWidth, fSubHeight, 0.0));
    // The result already has the size of the window, so Assign reuses its block and only copies
    // elements and name.
    result->Assign(*this, true);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::RepeatMatrix(int32_t numX, int32_t numY) const {
    std::unique_ptr<TDoubleMatrix> result(Clone());
    result->RepeatMatrixInPlace(numX, numY);
    return result.release();
}

void TDoubleMatrix::RepeatMatrixInPlace(int32_t numX, int32_t numY) {
    if (numX < 1 || numY < 1) Raise("Dimension error");
    const int32_t w = fSubWidth;
    const int32_t h = fSubHeight;
    // Both products are checked before anything changes, so an overflow leaves the matrix as it
    // was.
    const int32_t newWidth = CheckedMul(numX, w);
    const int32_t newHeight = CheckedMul(numY, h);
    // Copied out first, because SetWidthHeight may free the block the tile would be read from.
    IMatrix tile(Clone());
    SetWidthHeight(newWidth, newHeight);
    // A tile 2 wide and 3 high with numX 3 and numY 2 fills 6 x 6; the copy at c = 2, r = 1 starts
    // at column 4, row 3. The positions stay below the sizes checked above, so these products
    // cannot overflow.
    for (int32_t r = 0; r < numY; ++r)
        for (int32_t c = 0; c < numX; ++c)
            AssignSubMatrix(*tile, c * w, r * h);
}

} // namespace voralin
