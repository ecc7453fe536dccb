// Arithmetic, statistics and element-callback methods of TDoubleMatrix.
//
// Every method works on the window of each operand and hands the element loop to one entry
// routine of the kernel switch. Results under construction are owned by a unique_ptr and
// temporaries by an IMatrix, so an exception on any path frees them; the in-place forms that
// change the shape build the result aside and TakeOver it only once it is complete, so a failure
// leaves this matrix as it was.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "voralin/core/detail/Raise.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/matrix/Matrix.h"
#include "voralin/matrix/detail/MatrixMethodParts.h"
#include "voralin/matrix/detail/Owned.h"

namespace voralin {

namespace {

// Short local names for the shared helpers. NewResult takes the width before the height and
// returns an owning pointer, so a method that hands the matrix to its caller must call release()
// on it.
constexpr auto IsEmpty = IsEmptyWindow;
constexpr auto SameSize = SameWindowSize;
constexpr auto NewResult = NewResultOf;
constexpr auto FullCopy = FullCopyOf;

// The message is a parameter because the methods report an empty window with different texts,
// which callers may see in the exception.
void CheckNotEmpty(const TDoubleMatrix& m, const char* msg) {
    if (IsEmpty(m)) Raise(msg);
}

// The callback over a matrix's window; the closure kinds stay counted for the whole call.
template <typename TFunc>
void RunCallbackInPlace(TDoubleMatrix& m, const TFunc& func) {
    CheckNotEmpty(m, "No data assigned");
    // The type of func selects the MatrixFunc overload, so this one body serves the six callback
    // kinds at the end of the file.
    MatrixFunc(m.StartElement(), m.LineWidth(), m.Width(), m.Height(), func);
}

// Runs the same kernel on a copy, so the callback's changes never reach m. If the callback throws,
// the owner frees the copy and the caller gets no half-processed matrix.
template <typename TFunc>
TDoubleMatrix* RunCallbackOnCopy(const TDoubleMatrix& m, const TFunc& func) {
    CheckNotEmpty(m, "No data assigned");
    TOwned result(FullCopy(m));
    MatrixFunc(result->StartElement(), result->LineWidth(), result->Width(), result->Height(),
               func);
    return result.release();
}

} // namespace

// ---- two-operand methods ----

void TDoubleMatrix::AddInplace(const TDoubleMatrix& Value) {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, Value)) Raise("Matrix dimensions do not match");
    // This window is both the destination and the first operand, so its line width is passed
    // twice: second for the destination and again next to last for the operand. Value has its own
    // line width, because equal window sizes do not imply equally wide matrices.
    MatrixAdd(StartElement(), fLineWidth, StartElement(), Value.StartElement(), fSubWidth,
              fSubHeight, fLineWidth, Value.fLineWidth);
}

void TDoubleMatrix::AddInplace(const IMatrix& Value) {
    AddInplace(ObjectOf(Value));
}

TDoubleMatrix* TDoubleMatrix::Add(const TDoubleMatrix& Value) const {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, Value)) Raise("Dimension error");
    TOwned result(NewResult(*this, fSubWidth, fSubHeight));
    // The result is allocated at the window's size, so its line width can differ from fLineWidth
    // when this is a window of a wider matrix. Passing one for the other would make the kernel
    // step to wrong rows.
    MatrixAdd(result->StartElement(), result->LineWidth(), StartElement(), Value.StartElement(),
              fSubWidth, fSubHeight, fLineWidth, Value.fLineWidth);
    return result.release();
}

// The handle overloads only unwrap the object behind the handle and call the reference overload,
// so checks and behaviour are defined in one place.
TDoubleMatrix* TDoubleMatrix::Add(const IMatrix& Value) const {
    return Add(ObjectOf(Value));
}

void TDoubleMatrix::SubInPlace(const TDoubleMatrix& Value) {
    if (!SameSize(*this, Value)) Raise("Dimension error");
    MatrixSub(StartElement(), fLineWidth, StartElement(), Value.StartElement(), fSubWidth,
              fSubHeight, fLineWidth, Value.fLineWidth);
}

void TDoubleMatrix::SubInPlace(const IMatrix& Value) {
    SubInPlace(ObjectOf(Value));
}

TDoubleMatrix* TDoubleMatrix::Sub(const TDoubleMatrix& Value) const {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, Value)) Raise("Dimension error");
    TOwned result(NewResult(*this, fSubWidth, fSubHeight));
    // The order of the operands matters here: this window is the first operand and Value the
    // second, as in the method's name.
    MatrixSub(result->StartElement(), result->LineWidth(), StartElement(), Value.StartElement(),
              fSubWidth, fSubHeight, fLineWidth, Value.fLineWidth);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::Sub(const IMatrix& Value) const {
    return Sub(ObjectOf(Value));
}

void TDoubleMatrix::ElementWiseMultInPlace(const TDoubleMatrix& Value) {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, Value)) Raise("Dimension error");
    MatrixElemMult(StartElement(), fLineWidth, StartElement(), Value.StartElement(), fSubWidth,
                   fSubHeight, fLineWidth, Value.fLineWidth);
}

void TDoubleMatrix::ElementWiseMultInPlace(const IMatrix& Value) {
    ElementWiseMultInPlace(ObjectOf(Value));
}

TDoubleMatrix* TDoubleMatrix::ElementWiseMult(const TDoubleMatrix& Value) const {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, Value)) Raise("Dimension error");
    TOwned result(NewResult(*this, fSubWidth, fSubHeight));
    MatrixElemMult(result->StartElement(), result->LineWidth(), StartElement(),
                   Value.StartElement(), fSubWidth, fSubHeight, fLineWidth, Value.fLineWidth);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::ElementWiseMult(const IMatrix& Value) const {
    return ElementWiseMult(ObjectOf(Value));
}

void TDoubleMatrix::ElementWiseDivInPlace(const TDoubleMatrix& Value) {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, Value)) Raise("Dimension error");
    MatrixElemDiv(StartElement(), fLineWidth, StartElement(), Value.StartElement(), fSubWidth,
                  fSubHeight, fLineWidth, Value.fLineWidth);
}

void TDoubleMatrix::ElementWiseDivInPlace(const IMatrix& Value) {
    ElementWiseDivInPlace(ObjectOf(Value));
}

TDoubleMatrix* TDoubleMatrix::ElementWiseDiv(const TDoubleMatrix& Value) const {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, Value)) Raise("Dimension error");
    // The quotients land in the copy's window at (0, 0); the rest is the full copy.
    TOwned result(FullCopy(*this));
    // The dividends are read from this window with fLineWidth, not from the copy, so the copy only
    // determines where the quotients go and what surrounds them.
    MatrixElemDiv(result->StartElement(), result->LineWidth(), StartElement(), Value.StartElement(),
                  fSubWidth, fSubHeight, fLineWidth, Value.fLineWidth);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::ElementWiseDiv(const IMatrix& Value) const {
    return ElementWiseDiv(ObjectOf(Value));
}

// The product is as wide as Value and as high as this window: a window 2 wide and 3 high times a
// Value 4 wide and 2 high gives a result 4 wide and 3 high.
TDoubleMatrix* TDoubleMatrix::Mult(const TDoubleMatrix& Value) const {
    CheckNotEmpty(*this, "No data assigned");
    // The inner sizes are the kernels' to check.
    TOwned result(NewResult(*this, Value.fSubWidth, fSubHeight));
    MatrixMult(result->StartElement(), result->LineWidth(), StartElement(), Value.StartElement(),
               fSubWidth, fSubHeight, Value.fSubWidth, Value.fSubHeight, fLineWidth,
               Value.fLineWidth);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::Mult(const IMatrix& Value) const {
    return Mult(ObjectOf(Value));
}

// Writes the product into a matrix the caller supplies, so repeated products can reuse one
// destination. The destination is not resized: its window must already have the width of Value and
// the height of this window.
void TDoubleMatrix::MultTo(const TDoubleMatrix& Value, TDoubleMatrix& dest) const {
    CheckNotEmpty(*this, "No data assigned");
    // A product reads the same operand elements for several results, so writing into an operand
    // would destroy values that are still needed. The test compares object addresses.
    if (&dest == this || &dest == &Value) Raise("Operation not allowed in place");
    if (dest.fSubWidth != Value.fSubWidth || dest.fSubHeight != fSubHeight)
        Raise("Dimension error");
    MatrixMult(dest.StartElement(), dest.fLineWidth, StartElement(), Value.StartElement(),
               fSubWidth, fSubHeight, Value.fSubWidth, Value.fSubHeight, fLineWidth,
               Value.fLineWidth);
}

// Overwrites this window with the kernel's result and allocates nothing here. The four windows
// must agree in size, but each has its own line width, so they may lie in matrices of different
// widths.
void TDoubleMatrix::AssignScaledDiffMult(double alpha, const TDoubleMatrix& A,
                                         const TDoubleMatrix& B, const TDoubleMatrix& C) {
    CheckNotEmpty(*this, "No data assigned");
    if (!SameSize(*this, A) || !SameSize(*this, B) || !SameSize(*this, C)) Raise("Dimension error");
    MatrixScaledDiffMult(StartElement(), fLineWidth, A.StartElement(), B.StartElement(),
                         C.StartElement(), fSubWidth, fSubHeight, A.fLineWidth, B.fLineWidth,
                         C.fLineWidth, alpha);
}

// The second operand enters transposed, so the rows of Value become the columns of the result: a
// window 3 wide and 2 high with a Value 3 wide and 5 high needs a dest 5 wide and 2 high.
void TDoubleMatrix::MultT2To(const TDoubleMatrix& Value, TDoubleMatrix& dest) const {
    CheckNotEmpty(*this, "No data assigned");
    if (&dest == this || &dest == &Value) Raise("Operation not allowed in place");
    if (dest.fSubWidth != Value.fSubHeight || dest.fSubHeight != fSubHeight)
        Raise("Dimension error");
    // The direct A * B^T kernel below the size from which Mult blocks as well.
    const int64_t limit = int64_t{BlockedMultThreshold} * BlockedMultThreshold;
    // The element counts are compared in 64 bits, because a 32-bit product would overflow for
    // large windows: 65536 x 65536 is already 2^32. Both operands must be below the limit; one
    // large operand is enough to select the blocked routine.
    if (int64_t{fSubWidth} * fSubHeight < limit &&
        int64_t{Value.fSubWidth} * Value.fSubHeight < limit)
        MatrixMultT2(dest.StartElement(), dest.fLineWidth, StartElement(), Value.StartElement(),
                     fSubWidth, fSubHeight, Value.fSubWidth, Value.fSubHeight, fLineWidth,
                     Value.fLineWidth);
    else
        MatrixMultT2Ex(dest.StartElement(), dest.fLineWidth, StartElement(), Value.StartElement(),
                       fSubWidth, fSubHeight, Value.fSubWidth, Value.fSubHeight, fLineWidth,
                       Value.fLineWidth, BlockedMultSize, doNone, nullptr);
}

// The first operand enters transposed, so the result is as high as this window is wide: a window 3
// wide and 2 high with a Value 4 wide and 2 high gives 4 wide and 3 high. The heights are not
// compared here but passed to the kernel.
TDoubleMatrix* TDoubleMatrix::MultT1(const TDoubleMatrix& Value) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(NewResult(*this, Value.fSubWidth, fSubWidth));
    MatrixMultT1Ex(result->StartElement(), result->LineWidth(), StartElement(),
                   Value.StartElement(), fSubWidth, fSubHeight, Value.fSubWidth, Value.fSubHeight,
                   fLineWidth, Value.fLineWidth, BlockedMultSize, doNone, nullptr);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::MultT1(const IMatrix& Value) const {
    return MultT1(ObjectOf(Value));
}

// Allocates the result and goes to the blocked entry routine at every size, whereas MultT2To
// chooses between two kernels. The result is as wide as Value is high.
TDoubleMatrix* TDoubleMatrix::MultT2(const TDoubleMatrix& Value) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(NewResult(*this, Value.fSubHeight, fSubHeight));
    MatrixMultT2Ex(result->StartElement(), result->LineWidth(), StartElement(),
                   Value.StartElement(), fSubWidth, fSubHeight, Value.fSubWidth, Value.fSubHeight,
                   fLineWidth, Value.fLineWidth, BlockedMultSize, doNone, nullptr);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::MultT2(const IMatrix& Value) const {
    return MultT2(ObjectOf(Value));
}

namespace {

// True when the window covers the whole matrix. The offsets alone would not do, since a window at
// the origin can still be smaller than the matrix.
bool IsWholeMatrix(const TDoubleMatrix& m) noexcept {
    return m.OffsetX() == 0 && m.OffsetY() == 0 && m.Width() == m.FullWidth() &&
           m.Height() == m.FullHeight();
}

// The shared precondition of the in-place products. A product can have another shape than its
// first operand, so it could not be written back into part of a larger matrix.
void CheckProductInPlace(const TDoubleMatrix& m) {
    CheckNotEmpty(m, "No data assigned");
    if (!IsWholeMatrix(m)) Raise("Operation only allowed on full matrices");
}

} // namespace

void TDoubleMatrix::MultInPlace(const TDoubleMatrix& Value) {
    CheckProductInPlace(*this);
    // Compared before the product is computed, so a mismatch raises this message and costs no
    // allocation.
    if (fSubWidth != Value.fSubHeight) Raise("Dimension error");
    // The product needs the old elements until its last value is done, so it is built in a
    // separate matrix. Afterwards this matrix has the width of Value and keeps its height.
    IMatrix product(Mult(Value));
    TakeOver(*product);
}

void TDoubleMatrix::MultInPlace(const IMatrix& Value) {
    MultInPlace(ObjectOf(Value));
}

void TDoubleMatrix::MultInPlaceT1(const TDoubleMatrix& Value) {
    CheckProductInPlace(*this);
    // The new height is the old width: a matrix 3 wide and 2 high ends up 3 high and as wide as
    // Value. MultT1 leaves the check of the inner sizes to the kernel.
    IMatrix product(MultT1(Value));
    TakeOver(*product);
}

void TDoubleMatrix::MultInPlaceT1(const IMatrix& Value) {
    MultInPlaceT1(ObjectOf(Value));
}

// Keeps the height and takes the height of Value as the new width. If MultT2 throws, TakeOver is
// not reached.
void TDoubleMatrix::MultInPlaceT2(const TDoubleMatrix& Value) {
    CheckProductInPlace(*this);
    IMatrix product(MultT2(Value));
    TakeOver(*product);
}

void TDoubleMatrix::MultInPlaceT2(const IMatrix& Value) {
    MultInPlaceT2(ObjectOf(Value));
}

namespace {

// A vector is one row or one column: the kernel reads it with one stride, so anything wider
// would lend it the row padding or elements outside its window.
void CheckVector(const TDoubleMatrix& m, const TDoubleMatrix& vec, bool rowWise) {
    // The length depends on the direction: for a matrix 4 wide and 3 high, rowWise asks for 4
    // elements and the other direction for 3. The vector may lie as a row or as a column in both
    // cases.
    CheckNotEmpty(m, "No data assigned");
    if ((vec.Width() != 1 && vec.Height() != 1) ||
        vec.VecLen() != (rowWise ? m.Width() : m.Height()))
        Raise("Arguments dimension error");
}

// A one-column vector is strided by its line width (it may be a column of a wider matrix);
// anything else is read as contiguous.
int32_t VectorIncrement(const TDoubleMatrix& vec) noexcept {
    // The increment is in bytes, as line widths are, and 8 is the size of one double. A 1 x 1
    // vector takes the line width, which makes no difference because there is no second element to
    // step to.
    return vec.Width() == 1 ? vec.LineWidth() : 8;
}

} // namespace

void TDoubleMatrix::AddVecInPlace(const TDoubleMatrix& Value, bool rowWise) {
    // The check must come before VectorIncrement, which knows only single rows and single columns:
    // for a wider block it would return 8 and the kernel would run on past the end of the first
    // row.
    CheckVector(*this, Value, rowWise);
    MatrixAddVec(StartElement(), fLineWidth, Value.StartElement(), VectorIncrement(Value),
                 fSubWidth, fSubHeight, rowWise);
}

void TDoubleMatrix::AddVecInPlace(const IMatrix& Value, bool rowWise) {
    AddVecInPlace(ObjectOf(Value), rowWise);
}

// The vector is checked before cloning, so wrong arguments cost no copy. AddVecInPlace checks
// again on the clone, whose window has the same size, and chooses the increment.
TDoubleMatrix* TDoubleMatrix::AddVec(const TDoubleMatrix& aVec, bool rowWise) const {
    CheckVector(*this, aVec, rowWise);
    TOwned result(Clone());
    result->AddVecInPlace(aVec, rowWise);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::AddVec(const IMatrix& aVec, bool rowWise) const {
    return AddVec(ObjectOf(aVec), rowWise);
}

void TDoubleMatrix::SubVecInPlace(const TDoubleMatrix& Value, bool rowWise) {
    CheckVector(*this, Value, rowWise);
    MatrixSubVec(StartElement(), fLineWidth, Value.StartElement(), VectorIncrement(Value),
                 fSubWidth, fSubHeight, rowWise);
}

void TDoubleMatrix::SubVecInPlace(const IMatrix& Value, bool rowWise) {
    SubVecInPlace(ObjectOf(Value), rowWise);
}

// Built like AddVec: check, clone, then the in-place method on the clone. The owner frees the
// clone if that method throws.
TDoubleMatrix* TDoubleMatrix::SubVec(const TDoubleMatrix& aVec, bool rowWise) const {
    CheckVector(*this, aVec, rowWise);
    TOwned result(Clone());
    result->SubVecInPlace(aVec, rowWise);
    return result.release();
}

TDoubleMatrix* TDoubleMatrix::SubVec(const IMatrix& aVec, bool rowWise) const {
    return SubVec(ObjectOf(aVec), rowWise);
}

// ---- scalar and unary methods ----

TDoubleMatrix* TDoubleMatrix::Add(double Value) const {
    CheckNotEmpty(*this, "Dimension Error");
    TOwned result(Clone());
    // The factor 1.0 reduces the combined kernel to a plain addition. The clone has this window's
    // size, so fSubWidth and fSubHeight hold for it, but the line width must be the clone's own.
    MatrixAddAndScale(result->StartElement(), result->LineWidth(), fSubWidth, fSubHeight, Value,
                      1.0);
    return result.release();
}

void TDoubleMatrix::AddInPlace(double Value) {
    CheckNotEmpty(*this, "No data assigned");
    MatrixAddAndScale(StartElement(), fLineWidth, fSubWidth, fSubHeight, Value, 1.0);
}

TDoubleMatrix* TDoubleMatrix::Scale(double Value) const {
    CheckNotEmpty(*this, "Dimension Error");
    TOwned result(Clone());
    // The offset 0.0 reduces the same kernel to a plain scaling. Offset and factor are both double
    // and stand side by side, so exchanging them would compile and give other results.
    MatrixAddAndScale(result->StartElement(), result->LineWidth(), fSubWidth, fSubHeight, 0.0,
                      Value);
    return result.release();
}

void TDoubleMatrix::ScaleInPlace(double Value) {
    // An empty window is the kernel's to reject.
    MatrixAddAndScale(StartElement(), fLineWidth, fSubWidth, fSubHeight, 0.0, Value);
}

// Not interchangeable with ScaleAndAddInPlace, which passes the same pair to another kernel. The
// order of the two steps matters: for 2 with offset 3 and scale 4, adding first gives 20 and
// scaling first gives 11.
void TDoubleMatrix::AddAndScaleInPlace(double Offset, double Scale) {
    CheckNotEmpty(*this, "No data assigned");
    MatrixAddAndScale(StartElement(), fLineWidth, fSubWidth, fSubHeight, Offset, Scale);
}

TDoubleMatrix* TDoubleMatrix::AddAndScale(double Offset, double Scale) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(Clone());
    result->AddAndScaleInPlace(Offset, Scale);
    return result.release();
}

void TDoubleMatrix::ScaleAndAddInPlace(double aOffset, double aScale) {
    CheckNotEmpty(*this, "No data assigned");
    MatrixScaleAndAdd(StartElement(), fLineWidth, fSubWidth, fSubHeight, aOffset, aScale);
}

// The parameter order is offset, then scale, as in AddAndScale, although the method's name
// mentions the scaling first.
TDoubleMatrix* TDoubleMatrix::ScaleAndAdd(double aOffset, double aScale) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(Clone());
    result->ScaleAndAddInPlace(aOffset, aScale);
    return result.release();
}

void TDoubleMatrix::SQRTInPlace() {
    CheckNotEmpty(*this, "No data assigned");
    MatrixSQRT(StartElement(), fLineWidth, fSubWidth, fSubHeight);
}

// The copying form runs the in-place form on a clone, so a change to SQRTInPlace takes effect here
// too.
TDoubleMatrix* TDoubleMatrix::SQRT() const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(Clone());
    result->SQRTInPlace();
    return result.release();
}

void TDoubleMatrix::ReciprocalInPlace() {
    CheckNotEmpty(*this, "No data assigned");
    MatrixReciprocal(StartElement(), fLineWidth, fSubWidth, fSubHeight);
}

TDoubleMatrix* TDoubleMatrix::Reciprocal() const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(Clone());
    result->ReciprocalInPlace();
    return result.release();
}

void TDoubleMatrix::AbsInPlace() {
    CheckNotEmpty(*this, "No data assigned");
    MatrixAbs(StartElement(), fLineWidth, fSubWidth, fSubHeight);
}

TDoubleMatrix* TDoubleMatrix::Abs() const {
    CheckNotEmpty(*this, "Dimension Error");
    TOwned result(Clone());
    MatrixAbs(result->StartElement(), result->LineWidth(), fSubWidth, fSubHeight);
    return result.release();
}

// ---- reductions and statistics ----

double TDoubleMatrix::Max() const {
    CheckNotEmpty(*this, "No data assigned");
    // This kernel and MatrixMin take the line width last, while MatrixElementwiseNorm2 takes it
    // second. The arguments are plain integers, so a wrong order would compile unnoticed.
    return MatrixMax(StartElement(), fSubWidth, fSubHeight, fLineWidth);
}

double TDoubleMatrix::Min() const {
    CheckNotEmpty(*this, "No data assigned");
    return MatrixMin(StartElement(), fSubWidth, fSubHeight, fLineWidth);
}

double TDoubleMatrix::ElementwiseNorm2(bool doSqrt) const {
    // An empty window is no error here: the norm over no elements is 0, with or without the square
    // root.
    if (IsEmpty(*this)) return 0.0;
    return MatrixElementwiseNorm2(StartElement(), fLineWidth, fSubWidth, fSubHeight, doSqrt);
}

double TDoubleMatrix::Trace() const {
    CheckNotEmpty(*this, "No data assigned");
    if (fSubWidth != fSubHeight) Raise("Trace only defined on square matrices");
    double result = 0.0;
    // The elements are addressed relative to the window, so a window inside a larger matrix yields
    // the trace of its own diagonal. The window 1 2 / 3 4 gives 1 + 4 = 5.
    for (int32_t i = 0; i < fSubWidth; ++i)
        result = result + *WindowElement(i, i);
    return result;
}

namespace {

// The shape of a per-row (one column of h values) or per-column (one row of w values) result.
int32_t ReducedWidth(const TDoubleMatrix& m, bool RowWise) noexcept {
    return RowWise ? 1 : m.Width();
}

int32_t ReducedHeight(const TDoubleMatrix& m, bool RowWise) noexcept {
    return RowWise ? m.Height() : 1;
}

} // namespace

// RowWise adds along the rows and gives one value per row: 1 2 / 3 4 becomes the column 3, 7.
// Otherwise the values go down the columns and the result is the row 4, 6.
TDoubleMatrix* TDoubleMatrix::Sum(bool RowWise) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(NewResult(*this, ReducedWidth(*this, RowWise), ReducedHeight(*this, RowWise)));
    MatrixSum(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth, fSubWidth,
              fSubHeight, RowWise);
    return result.release();
}

// The sums are complete in their own matrix before this one changes, and the handle frees that
// matrix at the end of the method.
void TDoubleMatrix::SumInPlace(bool RowWise) {
    CheckNotEmpty(*this, "No data assigned");
    IMatrix sums(Sum(RowWise));
    TakeOver(*sums);
}

void TDoubleMatrix::SumInPlace(bool RowWise, bool keepMemory) {
    // Without keepMemory the allocating form does all the work. With it, no new matrix is created
    // here, and the block keeps its size and line width.
    if (!keepMemory) {
        SumInPlace(RowWise);
        return;
    }
    CheckNotEmpty(*this, "No data assigned");
    // The sums go down column 0 (along row 0) of the full block; each sum is complete before it
    // is stored, so overwriting the source is safe.
    MatrixSum(fData, fLineWidth, StartElement(), fLineWidth, fSubWidth, fSubHeight, RowWise);
    if (RowWise) {
        fOffsetX = 0;
        fSubWidth = 1;
    } else {
        fOffsetY = 0;
        fSubHeight = 1;
    }
}

TDoubleMatrix* TDoubleMatrix::Mean(bool RowWise) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(NewResult(*this, ReducedWidth(*this, RowWise), ReducedHeight(*this, RowWise)));
    MatrixMean(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth, fSubWidth,
               fSubHeight, RowWise);
    return result.release();
}

void TDoubleMatrix::MeanInPlace(bool RowWise) {
    CheckNotEmpty(*this, "No data assigned");
    IMatrix means(Mean(RowWise));
    TakeOver(*means);
}

// The direction decides only the shape and is passed on together with unbiased; the choice of the
// divisor is left to the kernel.
TDoubleMatrix* TDoubleMatrix::Variance(bool RowWise, bool unbiased) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(NewResult(*this, ReducedWidth(*this, RowWise), ReducedHeight(*this, RowWise)));
    MatrixVar(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth, fSubWidth,
              fSubHeight, RowWise, unbiased);
    return result.release();
}

void TDoubleMatrix::VarianceInPlace(bool RowWise, bool unbiased) {
    CheckNotEmpty(*this, "No data assigned");
    IMatrix variances(Variance(RowWise, unbiased));
    TakeOver(*variances);
}

// Needs no check of its own, because Variance raises on an empty window. The square roots are
// taken in the variance matrix itself, so a variance of 4 becomes 2 without a second allocation.
TDoubleMatrix* TDoubleMatrix::Std(bool RowWise, bool unbiased) const {
    TOwned result(Variance(RowWise, unbiased));
    result->SQRTInPlace();
    return result.release();
}

void TDoubleMatrix::StdInPlace(bool RowWise, bool unbiased) {
    CheckNotEmpty(*this, "No data assigned");
    IMatrix deviations(Std(RowWise, unbiased));
    TakeOver(*deviations);
}

// Gives both statistics from one kernel call. A window 5 wide and 3 high yields a result 2 wide
// and 3 high row-wise, and 5 wide and 2 high column-wise.
TDoubleMatrix* TDoubleMatrix::MeanVariance(bool RowWise, bool unbiased) const {
    CheckNotEmpty(*this, "No data assigned");
    // Row-wise: column 0 the means, column 1 the variances; column-wise: row 0 and row 1.
    TOwned result(RowWise ? NewResult(*this, 2, fSubHeight) : NewResult(*this, fSubWidth, 2));
    MatrixMeanVar(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth,
                  fSubWidth, fSubHeight, RowWise, unbiased);
    return result.release();
}

// An empty window is rejected in MeanVariance, before this matrix is touched. Afterwards the
// matrix has two columns or two rows, depending on RowWise.
void TDoubleMatrix::MeanVarianceInPlace(bool RowWise, bool unbiased) {
    IMatrix meanVar(MeanVariance(RowWise, unbiased));
    TakeOver(*meanVar);
}

TDoubleMatrix* TDoubleMatrix::Median(bool RowWise) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(NewResult(*this, ReducedWidth(*this, RowWise), ReducedHeight(*this, RowWise)));
    MatrixMedian(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth, fSubWidth,
                 fSubHeight, RowWise, nullptr);
    return result.release();
}

void TDoubleMatrix::MedianInPlace(bool RowWise) {
    CheckNotEmpty(*this, "No data assigned");
    IMatrix medians(Median(RowWise));
    TakeOver(*medians);
}

TDoubleMatrix* TDoubleMatrix::CumulativeSum(bool RowWise) const {
    // Always a plain matrix; an empty window fails in its construction.
    TOwned result(ClassType()->Create(fSubWidth, fSubHeight, 0.0));
    MatrixCumulativeSum(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth,
                        fSubWidth, fSubHeight, RowWise);
    return result.release();
}

// Source and destination are the same window. A running total needs just the total so far and the
// next element, so the kernel can overwrite as it goes, and the size does not change.
void TDoubleMatrix::CumulativeSumInPlace(bool RowWise) {
    MatrixCumulativeSum(StartElement(), fLineWidth, StartElement(), fLineWidth, fSubWidth,
                        fSubHeight, RowWise);
}

// Returns null for an empty window, where most methods here raise, so callers must test the
// pointer. The result is one shorter in the chosen direction: 4 columns give 3 differences per
// row.
TDoubleMatrix* TDoubleMatrix::Diff(bool RowWise) const {
    if (IsEmpty(*this)) return nullptr;
    // One column (row) has no neighbours: the empty result fails in its construction.
    TOwned result(RowWise ? NewResult(*this, fSubWidth - 1, fSubHeight)
                          : NewResult(*this, fSubWidth, fSubHeight - 1));
    MatrixDiff(result->StartElement(), result->LineWidth(), StartElement(), fLineWidth, fSubWidth,
               fSubHeight, RowWise);
    return result.release();
}

void TDoubleMatrix::DiffInPlace(bool RowWise) {
    if (IsEmpty(*this)) return;
    // As Diff: one column (row) has no neighbours, and an empty window would be left behind.
    if ((RowWise ? fSubWidth : fSubHeight) < 2) Raise("Dimension error");
    // Each difference only overwrites an element already consumed.
    MatrixDiff(StartElement(), fLineWidth, StartElement(), fLineWidth, fSubWidth, fSubHeight,
               RowWise);
    // The matrix ends where the shrunken window ends (for a window at offset 0, the full size is
    // the window's), so the window stays inside it and the elements before it are kept.
    if (RowWise) {
        // The window shrinks first, because the full width is derived from its new size: 4 columns
        // at offset 2 become 3, and fWidth becomes 2 + 3 = 5. The line width stays, so the rows
        // keep their addresses.
        fSubWidth = fSubWidth - 1;
        fWidth = fOffsetX + fSubWidth;
    } else {
        fSubHeight = fSubHeight - 1;
        fHeight = fOffsetY + fSubHeight;
    }
}

void TDoubleMatrix::SortInPlace(bool RowWise) {
    CheckNotEmpty(*this, "No data assigned");
    MatrixSort(StartElement(), fLineWidth, fSubWidth, fSubHeight, RowWise, nullptr);
}

// Sorts a copy through SortInPlace, so this matrix keeps its order and both forms give the same
// sequence.
TDoubleMatrix* TDoubleMatrix::Sort(bool RowWise) const {
    CheckNotEmpty(*this, "No data assigned");
    TOwned result(FullCopy(*this));
    result->SortInPlace(RowWise);
    return result.release();
}

// Changes this matrix, although the name lacks the InPlace suffix. The kernel writes to a separate
// matrix of the window's size, so the source elements stay intact while it runs.
void TDoubleMatrix::Normalize(bool RowWise) {
    CheckNotEmpty(*this, "Dimension error");
    // Ownership passes from the pointer returned by NewResult to the handle, which frees the
    // matrix if the kernel throws.
    IMatrix normalized(NewResult(*this, fSubWidth, fSubHeight).release());
    MatrixNormalize(normalized->StartElement(), normalized->LineWidth(), StartElement(), fLineWidth,
                    fSubWidth, fSubHeight, RowWise);
    TakeOver(*normalized);
}

void TDoubleMatrix::NormZeroMeanVarOne(bool RowWise) {
    CheckNotEmpty(*this, "Dimension error");
    // Unlike Normalize, this kernel works directly in the window and no second matrix is created
    // here.
    MatrixNormalizeMeanVar(StartElement(), fLineWidth, fSubWidth, fSubHeight, RowWise);
}

// Has three outcomes: the diagonal as one column, a vector spread over the diagonal of a square
// matrix, or a square matrix that keeps only the diagonal. For a window 3 wide and 2 high the
// diagonal has 2 elements, giving 1 x 2 or 2 x 2.
TDoubleMatrix* TDoubleMatrix::Diag(bool createDiagMtx) const {
    CheckNotEmpty(*this, "No data assigned");
    const int32_t n = std::min(fSubWidth, fSubHeight);
    if (!createDiagMtx) {
        // This branch comes before the vector case, so a vector is treated like any other window
        // here: for 5 x 1, n is 1 and only the first element is returned.
        TOwned result(ClassType()->Create(1, n, 0.0));
        for (int32_t i = 0; i < n; ++i)
            result->SetItems(0, i, *WindowElement(i, i));
        return result.release();
    }
    // A vector becomes the diagonal of a square matrix; otherwise the diagonal is kept.
    if (fSubWidth == 1 || fSubHeight == 1) {
        const int32_t len = fSubWidth == 1 ? fSubHeight : fSubWidth;
        // Creation fills the matrix with 0.0, so the loop has to write only the diagonal. The
        // vector 1, 2, 3 becomes a 3 x 3 matrix with these values at (0, 0), (1, 1) and (2, 2).
        TOwned result(ClassType()->Create(len, len, 0.0));
        for (int32_t i = 0; i < len; ++i)
            result->SetItems(i, i, fSubWidth == 1 ? *WindowElement(0, i) : *WindowElement(i, 0));
        return result.release();
    }
    // For a window that is not square, the surplus rows or columns are dropped, since n is the
    // smaller of the two sizes.
    TOwned result(ClassType()->Create(n, n, 0.0));
    for (int32_t i = 0; i < n; ++i)
        result->SetItems(i, i, *WindowElement(i, i));
    return result.release();
}

// Diag reads the old elements into a new matrix before TakeOver changes this one, and it also
// raises on an empty window.
void TDoubleMatrix::DiagInPlace(bool createDiagMtx) {
    IMatrix diag(Diag(createDiagMtx));
    TakeOver(*diag);
}

// ---- element-wise callbacks ----

void TDoubleMatrix::ElementwiseFuncInPlace(TMatrixFunc func) {
    RunCallbackInPlace(*this, func);
}

// The copying overloads return a matrix the caller owns; the callback works on that copy and this
// matrix stays as it was.
TDoubleMatrix* TDoubleMatrix::ElementwiseFunc(TMatrixFunc func) const {
    return RunCallbackOnCopy(*this, func);
}

void TDoubleMatrix::ElementwiseFuncInPlace(TMatrixObjFunc func) {
    RunCallbackInPlace(*this, func);
}

TDoubleMatrix* TDoubleMatrix::ElementwiseFunc(TMatrixObjFunc func) const {
    return RunCallbackOnCopy(*this, func);
}

void TDoubleMatrix::ElementwiseFuncInPlace(TMatrixMtxRefFunc func) {
    RunCallbackInPlace(*this, func);
}

TDoubleMatrix* TDoubleMatrix::ElementwiseFunc(TMatrixMtxRefFunc func) const {
    return RunCallbackOnCopy(*this, func);
}

void TDoubleMatrix::ElementwiseFuncInPlace(TMatrixMtxRefObjFunc func) {
    RunCallbackInPlace(*this, func);
}

TDoubleMatrix* TDoubleMatrix::ElementwiseFunc(TMatrixMtxRefObjFunc func) const {
    return RunCallbackOnCopy(*this, func);
}

// The closure parameters are counted handles taken by value: the closure lives for the whole
// call and is released on every way out.
void TDoubleMatrix::ElementwiseFuncInPlace(TMatrixFuncRef func) {
    RunCallbackInPlace(*this, func);
}

// The helper takes func by reference, and the parameter here is the handle that keeps the closure
// alive until the helper has returned.
TDoubleMatrix* TDoubleMatrix::ElementwiseFunc(TMatrixFuncRef func) const {
    return RunCallbackOnCopy(*this, func);
}

void TDoubleMatrix::ElementwiseFuncInPlace(TMatrixMtxRefFuncRef func) {
    RunCallbackInPlace(*this, func);
}

TDoubleMatrix* TDoubleMatrix::ElementwiseFunc(TMatrixMtxRefFuncRef func) const {
    return RunCallbackOnCopy(*this, func);
}

} // namespace voralin
