/*
 * Runs matrix arithmetic, callbacks, products and decompositions through kernels that can split
 * the work over the thread pool. Most methods have the same shape: check the window, create a
 * result of the receiver's result class, pass raw pointers with line widths to a kernel, and
 * release the result to the caller. The linear algebra instead hands one table of threaded
 * routines to the base class's shared method bodies. Results are held by TOwned until the kernel
 * returns, so an exception from a chunk frees them. The pool is global state that must be set up
 * before a call large enough to be split.
 */
#include "voralin/matrix/ThreadedMatrix.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "voralin/core/Check.h"
#include "voralin/core/detail/Raise.h"
#include "voralin/kernels/BlockSizeSetup.h"
#include "voralin/linalg/LinAlgCholesky.h"
#include "voralin/linalg/LinAlgLU.h"
#include "voralin/linalg/LinAlgSVD.h"
#include "voralin/matrix/detail/MatrixDecompRoutines.h"
#include "voralin/matrix/detail/MatrixMethodParts.h"
#include "voralin/matrix/detail/Owned.h"
#include "voralin/parallel/MtxThreadPool.h"
#include "voralin/parallel/ThreadedMatrixOperations.h"

namespace voralin {

namespace {

// Constant initialization makes this descriptor and the persistent one below usable while other
// statics are still being initialized.
constinit const TMatrixClassDescFor<TThreadedMatrix> kThreadedMatrixClass("TThreadedMatrix");

// Readers find stored threaded matrices ("TMTX") in the registry, after the matrix.
constinit const TPersistentClassFor<TThreadedMatrix> kThreadedMatrixPersistentClass("TMTX");
// The flag exists only for the side effect of its initializer. The comma operator runs the two
// registrations from left to right, so the plain class comes first whichever source file is
// initialized earlier.
[[maybe_unused]] const bool kThreadedMatrixRegistered =
    (RegisterPersistentClass(DoubleMatrixPersistentClass()),
     RegisterPersistentClass(&kThreadedMatrixPersistentClass), true);

// A function pointer carries no default arguments, so this wrapper gives the Cholesky routine the
// four-parameter signature of the table and leaves the block size at its default.
TCholeskyResult DefaultThrCholesky(double* A, int32_t LineWidthA, int32_t N,
                                   TLinEquProgress progress) {
    return ThrCholeskyDecomp(A, LineWidthA, N, progress);
}

// The entries are positional and must follow the field order of TMatrixDecompRoutines.
constexpr TMatrixDecompRoutines kThreaded{
    &ThrQRDecomp,    &ThrQFromQRDecomp, &ThrQRLeastSquaresByDiagonal, &ThrSVDDecomp,
    &ThrLinEquSolve, &ThrMatrixInverse, &ThrMatrixDeterminant,        &DefaultThrCholesky};

constexpr auto IsEmpty = IsEmptyWindow;
constexpr auto SameSize = SameWindowSize;
constexpr auto NewResult = NewResultOf;

// Reports through an assertion, while Median, SortInPlace, AssignScaledDiffMult and the products
// into a destination use Raise with the same text. Callers that catch by exception type depend on
// which one a method uses.
void AssertNotEmpty(const TDoubleMatrix& m) {
    VORALIN_ASSERT(!IsEmpty(m), "No data assigned");
}

// All chunks share the one func object, so any state it holds is reached from several threads.
// Nothing is rolled back: if func throws, elements already processed keep their new values.
template <typename TFunc>
void CallbackInPlace(TDoubleMatrix& m, const TFunc& func) {
    AssertNotEmpty(m);
    ThreadedMatrixFunc(m.StartElement(), m.LineWidth(), m.Width(), m.Height(), func);
}

// The copy has the full size of m, but func runs only over its window, which has m's window size
// and starts at offset 0. The source stays unchanged, and a throwing func frees the copy.
template <typename TFunc>
TDoubleMatrix* CallbackOnCopy(const TDoubleMatrix& m, const TFunc& func) {
    AssertNotEmpty(m);
    TOwned result(FullCopyOf(m));
    ThreadedMatrixFunc(result->StartElement(), result->LineWidth(), result->Width(),
                       result->Height(), func);
    return result.release();
}

// The direct kernels in row ranges: where the plain products use them, and for thin products,
// whose inner length, rows or columns do not fill one block (blocking brings them nothing but
// the copies).
bool UseDirectProduct(const TDoubleMatrix& a, const TDoubleMatrix& b,
                      int32_t resultWidth) noexcept {
    // The 64-bit arithmetic matters for large matrices: 50000 by 50000 is 2.5 billion elements,
    // more than int32_t can hold.
    const int64_t limit = int64_t{BlockedMultThreshold} * BlockedMultThreshold;
    // Both operands must be below the limit; a single large one is enough to make the product
    // count as not small.
    const bool small =
        int64_t{a.Width()} * a.Height() < limit && int64_t{b.Width()} * b.Height() < limit;
    // a.Width() is the inner length and a.Height() the number of result rows. A 2000 by 2000
    // matrix times a single column has a minimum of 1, so it goes direct for any block size above
    // 1, however large the first operand is.
    return small || std::min({a.Width(), a.Height(), resultWidth}) < BlockedMultSize;
}

// Requires dest to be a different object from both operands, because the kernels write it while
// still reading them. The caller passes destWidth since it depends on the product: Value.Width()
// for a plain one, Value.Height() when Value is transposed. The inner lengths are not compared
// here.
void CheckProductInto(const TDoubleMatrix& m, const TDoubleMatrix& Value, const TDoubleMatrix& dest,
                      int32_t destWidth) {
    if (IsEmpty(m)) Raise("No data assigned");
    if (&dest == &m || &dest == &Value) Raise("Operation not allowed in place");
    if (dest.Width() != destWidth || dest.Height() != m.Height()) Raise("Dimension error");
}

} // namespace

TDoubleMatrixClass TThreadedMatrix::ClassType() noexcept {
    return &kThreadedMatrixClass;
}

// NewResult and the base class's method bodies create their matrices through this, so factors from
// SVDWith, for example, are threaded matrices too.
TDoubleMatrixClass TThreadedMatrix::ResultClass() const {
    return ClassType();
}

// A second call without FinalizeThreadPool in between fails with an assertion and leaves the
// existing pool in place.
void TThreadedMatrix::InitThreadPool() {
    InitMtxThreadPool();
}

// Fails with an assertion if there is no pool. Afterwards InitThreadPool may be called again.
void TThreadedMatrix::FinalizeThreadPool() {
    FinalizeMtxThreadPool();
}

// Must stay equal to the name given to kThreadedMatrixPersistentClass, under which readers look
// the class up.
std::string TThreadedMatrix::ClassIdentifier() const {
    return "TMTX";
}

// ---- element-wise ----

void TThreadedMatrix::AddInplace(const TDoubleMatrix& Value) {
    AssertNotEmpty(*this);
    VORALIN_ASSERT(SameSize(*this, Value), "Matrix dimensions do not match");
    // The receiver is both destination and first operand, so its pointer and line width are passed
    // twice. The checks above run first, so a size mismatch changes no element.
    ThreadedMatrixAdd(StartElement(), LineWidth(), StartElement(), Value.StartElement(), Width(),
                      Height(), LineWidth(), Value.LineWidth());
}

TDoubleMatrix* TThreadedMatrix::Add(const TDoubleMatrix& Value) const {
    AssertNotEmpty(*this);
    VORALIN_ASSERT(SameSize(*this, Value), "Dimension error");
    TOwned result(NewResult(*this, Width(), Height()));
    // Each matrix is passed with its own line width, because a window in a larger matrix has
    // longer lines than a freshly created result.
    ThreadedMatrixAdd(result->StartElement(), result->LineWidth(), StartElement(),
                      Value.StartElement(), Width(), Height(), LineWidth(), Value.LineWidth());
    return result.release();
}

void TThreadedMatrix::SubInPlace(const TDoubleMatrix& Value) {
    AssertNotEmpty(*this);
    VORALIN_ASSERT(SameSize(*this, Value), "Matrix dimensions do not match");
    ThreadedMatrixSub(StartElement(), LineWidth(), StartElement(), Value.StartElement(), Width(),
                      Height(), LineWidth(), Value.LineWidth());
}

TDoubleMatrix* TThreadedMatrix::Sub(const TDoubleMatrix& Value) const {
    AssertNotEmpty(*this);
    VORALIN_ASSERT(SameSize(*this, Value), "Dimension error");
    TOwned result(NewResult(*this, Width(), Height()));
    ThreadedMatrixSub(result->StartElement(), result->LineWidth(), StartElement(),
                      Value.StartElement(), Width(), Height(), LineWidth(), Value.LineWidth());
    return result.release();
}

void TThreadedMatrix::AddAndScaleInPlace(double Offset, double Scale) {
    AssertNotEmpty(*this);
    ThreadedMatrixAddAndScale(StartElement(), LineWidth(), Width(), Height(), Offset, Scale);
}

void TThreadedMatrix::ReciprocalInPlace() {
    AssertNotEmpty(*this);
    ThreadedMatrixReciprocal(StartElement(), LineWidth(), Width(), Height());
}

// The receiver supplies the size and the storage, so it must already have the dimensions of A, B
// and C; unlike Add, no matrix is created.
void TThreadedMatrix::AssignScaledDiffMult(double alpha, const TDoubleMatrix& A,
                                           const TDoubleMatrix& B, const TDoubleMatrix& C) {
    if (IsEmpty(*this)) Raise("No data assigned");
    if (!SameSize(*this, A) || !SameSize(*this, B) || !SameSize(*this, C)) Raise("Dimension error");
    ThreadedMatrixScaledDiffMult(StartElement(), LineWidth(), A.StartElement(), B.StartElement(),
                                 C.StartElement(), Width(), Height(), A.LineWidth(), B.LineWidth(),
                                 C.LineWidth(), alpha);
}

TDoubleMatrix* TThreadedMatrix::Median(bool RowWise) const {
    if (IsEmpty(*this)) Raise("No data assigned");
    // One median per row gives a column, one per column gives a row. A matrix 4 wide and 3 high
    // yields 1 wide and 3 high with RowWise, otherwise 4 wide and 1 high.
    TOwned result(RowWise ? NewResult(*this, 1, Height()) : NewResult(*this, Width(), 1));
    ThreadedMatrixMedian(result->StartElement(), result->LineWidth(), StartElement(), LineWidth(),
                         Width(), Height(), RowWise);
    return result.release();
}

void TThreadedMatrix::SortInPlace(bool RowWise) {
    if (IsEmpty(*this)) Raise("No data assigned");
    ThreadedMatrixSort(StartElement(), LineWidth(), Width(), Height(), RowWise);
}

// ---- element callbacks ----

void TThreadedMatrix::ElementwiseFuncInPlace(TMatrixFunc func) {
    // The overloads differ only in the type of func, which passes unchanged through the two helper
    // templates to ThreadedMatrixFunc. Checks or copying rules for callbacks therefore belong in
    // the helpers, not here.
    CallbackInPlace(*this, func);
}

TDoubleMatrix* TThreadedMatrix::ElementwiseFunc(TMatrixFunc func) const {
    return CallbackOnCopy(*this, func);
}

void TThreadedMatrix::ElementwiseFuncInPlace(TMatrixObjFunc func) {
    CallbackInPlace(*this, func);
}

TDoubleMatrix* TThreadedMatrix::ElementwiseFunc(TMatrixObjFunc func) const {
    return CallbackOnCopy(*this, func);
}

void TThreadedMatrix::ElementwiseFuncInPlace(TMatrixMtxRefFunc func) {
    CallbackInPlace(*this, func);
}

TDoubleMatrix* TThreadedMatrix::ElementwiseFunc(TMatrixMtxRefFunc func) const {
    return CallbackOnCopy(*this, func);
}

void TThreadedMatrix::ElementwiseFuncInPlace(TMatrixMtxRefObjFunc func) {
    CallbackInPlace(*this, func);
}

TDoubleMatrix* TThreadedMatrix::ElementwiseFunc(TMatrixMtxRefObjFunc func) const {
    return CallbackOnCopy(*this, func);
}

// The closure arguments are counted handles by value: the closure lives until every chunk ends.
void TThreadedMatrix::ElementwiseFuncInPlace(TMatrixFuncRef func) {
    CallbackInPlace(*this, func);
}

TDoubleMatrix* TThreadedMatrix::ElementwiseFunc(TMatrixFuncRef func) const {
    return CallbackOnCopy(*this, func);
}

void TThreadedMatrix::ElementwiseFuncInPlace(TMatrixMtxRefFuncRef func) {
    CallbackInPlace(*this, func);
}

TDoubleMatrix* TThreadedMatrix::ElementwiseFunc(TMatrixMtxRefFuncRef func) const {
    return CallbackOnCopy(*this, func);
}

// ---- products ----

TDoubleMatrix* TThreadedMatrix::Mult(const TDoubleMatrix& Value) const {
    AssertNotEmpty(*this);
    // A receiver 3 wide and 2 high times a Value 4 wide and 3 high gives a result 4 wide and 2
    // high.
    TOwned result(NewResult(*this, Value.Width(), Height()));
    // A line width of 8 bytes is exactly one double, so the column's elements are adjacent. A
    // one-column window in a wider matrix has longer lines and takes the general path.
    if (Value.Width() == 1 && Value.LineWidth() == 8) {
        // The vector kernel reads Width() elements of Value whatever its length.
        VORALIN_ASSERT(Value.Height() == Width(), "Dimension error");
        ThreadedMatrixVecMult(result->StartElement(), result->LineWidth(), StartElement(),
                              Value.StartElement(), Width(), Height(), LineWidth(),
                              Value.LineWidth(), 1.0, 0.0);
    } else {
        // The new result meets the destination rules of MultTo by construction: it is a separate
        // object and has the required size.
        MultTo(Value, *result);
    }
    return result.release();
}

TDoubleMatrix* TThreadedMatrix::MultT1(const TDoubleMatrix& Value) const {
    AssertNotEmpty(*this);
    // The receiver is the transposed operand, so its width becomes the result's height: 3 wide and
    // 5 high with a Value 4 wide and 5 high gives 4 wide and 3 high.
    TOwned result(NewResult(*this, Value.Width(), Width()));
    ThreadedMatrixMultT1(result->StartElement(), result->LineWidth(), StartElement(),
                         Value.StartElement(), Width(), Height(), Value.Width(), Value.Height(),
                         LineWidth(), Value.LineWidth(), doNone);
    return result.release();
}

TDoubleMatrix* TThreadedMatrix::MultT2(const TDoubleMatrix& Value) const {
    AssertNotEmpty(*this);
    // Value is the transposed operand, so its height becomes the result's width: 3 wide and 5 high
    // with a Value 3 wide and 4 high gives 4 wide and 5 high. This calls the kernel itself and
    // does not make the direct-or-blocked choice of MultT2To.
    TOwned result(NewResult(*this, Value.Height(), Height()));
    ThreadedMatrixMultT2(result->StartElement(), result->LineWidth(), StartElement(),
                         Value.StartElement(), Width(), Height(), Value.Width(), Value.Height(),
                         LineWidth(), Value.LineWidth(), doNone);
    return result.release();
}

// Writes into a matrix the caller provides, so repeated products can reuse one destination. Both
// kernels take the same arguments; only the size test decides between them.
void TThreadedMatrix::MultTo(const TDoubleMatrix& Value, TDoubleMatrix& dest) const {
    CheckProductInto(*this, Value, dest, Value.Width());
    if (UseDirectProduct(*this, Value, Value.Width()))
        ThreadedMatrixMultDirect(dest.StartElement(), dest.LineWidth(), StartElement(),
                                 Value.StartElement(), Width(), Height(), Value.Width(),
                                 Value.Height(), LineWidth(), Value.LineWidth());
    else
        ThreadedMatrixMult(dest.StartElement(), dest.LineWidth(), StartElement(),
                           Value.StartElement(), Width(), Height(), Value.Width(), Value.Height(),
                           LineWidth(), Value.LineWidth());
}

void TThreadedMatrix::MultT2To(const TDoubleMatrix& Value, TDoubleMatrix& dest) const {
    CheckProductInto(*this, Value, dest, Value.Height());
    // The result width is Value.Height() here, so the thin-product test looks at the number of
    // rows of Value, not its columns.
    if (UseDirectProduct(*this, Value, Value.Height()))
        ThreadedMatrixMultT2Direct(dest.StartElement(), dest.LineWidth(), StartElement(),
                                   Value.StartElement(), Width(), Height(), Value.Width(),
                                   Value.Height(), LineWidth(), Value.LineWidth());
    else
        ThreadedMatrixMultT2(dest.StartElement(), dest.LineWidth(), StartElement(),
                             Value.StartElement(), Width(), Height(), Value.Width(), Value.Height(),
                             LineWidth(), Value.LineWidth());
}

// ---- linear algebra, on the threaded decompositions ----

TQRResult TThreadedMatrix::QR(TDoubleMatrix*& ecosizeR, TDoubleMatrix*& tau) const {
    // The shared body in the base class does the work; the table only selects which routines it
    // calls. The same holds for the other methods below that pass kThreaded.
    return QRWith(kThreaded, ecosizeR, tau);
}

TQRResult TThreadedMatrix::QRFull(TDoubleMatrix*& Q, TDoubleMatrix*& R) const {
    return QRFullWith(kThreaded, Q, R);
}

TQRResult TThreadedMatrix::SolveLeastSquaresInPlace(TDoubleMatrix*& x, const TDoubleMatrix& b) {
    return SolveLeastSquaresInPlaceWith(kThreaded, x, b);
}

TDoubleMatrix* TThreadedMatrix::SolveLinEQ(const TDoubleMatrix& Value,
                                           int32_t numRefinements) const {
    return SolveLinEQWith(kThreaded, Value, numRefinements);
}

TLinEquResult TThreadedMatrix::InvertInPlace() {
    // The inverse is built in a separate matrix, so a singular receiver is reported with its
    // elements unchanged.
    const TOwned inv(InverseOrNullWith(kThreaded));
    if (!inv) return leSingular;
    TakeOver(*inv);
    return leOk;
}

TDoubleMatrix* TThreadedMatrix::Invert() const {
    TOwned inv(InverseOrNullWith(kThreaded));
    // This form has no status to return, so a null inverse becomes an exception; the overload with
    // an out parameter reports leSingular instead.
    if (!inv) throw ELinEQSingularException("Singular matrix");
    return inv.release();
}

TLinEquResult TThreadedMatrix::Invert(TDoubleMatrix*& InvMtx) const {
    // Cleared first so that the caller holds null, not an old pointer, if the inversion throws.
    // The previous matrix is not freed.
    InvMtx = nullptr;
    InvMtx = InverseOrNullWith(kThreaded);
    return InvMtx != nullptr ? leOk : leSingular;
}

double TThreadedMatrix::Determinant() const {
    return DeterminantWith(kThreaded);
}

TSVDResult TThreadedMatrix::SVD(TDoubleMatrix*& U, TDoubleMatrix*& V, TDoubleMatrix*& W,
                                bool onlyDiagElements) const {
    // The IMatrix overload of the base class also arrives here through the virtual call.
    // PseudoInversion does not: it calls its routine directly and takes no table.
    return SVDWith(kThreaded, U, V, W, onlyDiagElements);
}

TCholeskyResult TThreadedMatrix::Cholesky(TDoubleMatrix*& Chol) const {
    // Uses the DefaultThrCholesky entry of the table, so the block size cannot be chosen through
    // this method.
    return CholeskyWith(kThreaded, Chol);
}

} // namespace voralin
