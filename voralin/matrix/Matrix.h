// The dense matrix class, its reference-counted handle and the class references that let a
// derived matrix class produce results of its own class.
//
// Storage: one zeroed block per matrix, rows padded to a multiple of 4 doubles (32 bytes) and
// starting 32-byte aligned; a column vector is packed (line width 8). Element (x, y) of the full
// matrix, x the column, lies at Data + y * LineWidth + x * 8 bytes. Every operation sees the
// matrix through its window (offset and size inside the full matrix); Width() and Height() are
// the window's size.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "voralin/core/MatrixConst.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/RefCounted.h"
#include "voralin/matrix/BaseMathPersistence.h"

namespace voralin {

class TDoubleMatrix;
class IMatrix;
struct TMatrixDecompRoutines;
// The random sources of CreateRand, declared with their values in voralin/random/RandomEng.h.
class TRandomGenerator;
enum TRandomAlgorithm : uint8_t;

// Class reference of TDoubleMatrix or a descendant: its virtual constructors create objects of
// that class. Descriptors are static constants; one per matrix class.
class TDoubleMatrixClassDesc {
public:
    // A descriptor named aClassName (a string constant that outlives it).
    constexpr explicit TDoubleMatrixClassDesc(const char* aClassName) noexcept
        : fClassName(aClassName) {}
    TDoubleMatrixClassDesc(const TDoubleMatrixClassDesc&) = delete;
    TDoubleMatrixClassDesc& operator=(const TDoubleMatrixClassDesc&) = delete;

    // The class's name, as a matrix of the class reports it.
    const char* ClassName() const noexcept { return fClassName; }

    // New matrices of the class, as the TDoubleMatrix constructors of the same parameters make
    // them (1 x 1 zero; aWidth x aHeight filled with initVal), owned by the caller.
    [[nodiscard]] virtual TDoubleMatrix* Create() const = 0;
    [[nodiscard]] virtual TDoubleMatrix* Create(int32_t aWidth, int32_t aHeight,
                                                double initVal = 0.0) const = 0;
    // Takes over a block of the library's allocator (see the TDoubleMatrix constructor).
    [[nodiscard]] virtual TDoubleMatrix* Create(double* data, int32_t aLineWidth, int32_t aWidth,
                                                int32_t aHeight) const = 0;
    [[nodiscard]] virtual TDoubleMatrix* Create(std::span<const double> values, int32_t aWidth,
                                                int32_t aHeight) const = 0;
    [[nodiscard]] TDoubleMatrix* Create(std::initializer_list<double> values, int32_t aWidth,
                                        int32_t aHeight) const {
        return Create(std::span<const double>(values.begin(), values.size()), aWidth, aHeight);
    }

    // The named constructors, built on Create(aWidth, aHeight, 0) of the class.
    [[nodiscard]] virtual TDoubleMatrix* CreateDyn(std::span<const double> Data, int32_t aWidth,
                                                   int32_t aHeight) const;
    [[nodiscard]] virtual TDoubleMatrix* CreateDyn(std::span<const double> Data,
                                                   int32_t fromDataIdx, int32_t aWidth,
                                                   int32_t aHeight) const;
    [[nodiscard]] virtual TDoubleMatrix* CreateEye(int32_t aWidth) const;
    [[nodiscard]] virtual TDoubleMatrix* CreateLinSpace(int32_t aVecLen, double StartVal,
                                                        double EndVal) const;
    // Uniform values in [0, 1), drawn one after the other on the calling thread, row by row:
    // from a fresh generator of the given algorithm and seed (seed 0: from the tick counter), or
    // from the process-wide generator (ProcessRandom).
    [[nodiscard]] virtual TDoubleMatrix* CreateRand(int32_t aWidth, int32_t aHeight,
                                                    TRandomAlgorithm method, int32_t seed) const;
    [[nodiscard]] virtual TDoubleMatrix* CreateRand(int32_t aWidth, int32_t aHeight) const;

protected:
    ~TDoubleMatrixClassDesc() = default;

private:
    const char* fClassName;
};

// A class reference: what ResultClass() returns and MatrixClass() holds.
using TDoubleMatrixClass = const TDoubleMatrixClassDesc*;

// The process-wide class used by algorithm objects that were given none; TDoubleMatrix's from
// the start, before any static initialiser runs.
extern TDoubleMatrixClass DefaultMatrixClass;

// The registry entry of stored matrices ("MTX"). Units that register classes of their own add it
// first, so the matrix precedes them in the registry whatever order their initialisers run in.
TPersistentClass DoubleMatrixPersistentClass() noexcept;

// A dense double-precision matrix: row-major rows in one zero-filled, 32-byte aligned block,
// each row padded to a line width in bytes, seen through a movable sub-matrix window. Methods
// ending in InPlace change the object; the others return a new matrix owned by the caller.
class TDoubleMatrix : public TBaseMathPersistence {
public:
    // ---- construction ----

    // 1 x 1, holding 0.
    TDoubleMatrix();
    // "Dimension error" unless both sizes are positive.
    TDoubleMatrix(int32_t aWidth, int32_t aHeight, double initVal = 0.0);
    // Takes over data, a raw block of the library's allocator (as returned by MtxAlloc, the
    // pointer MtxFree takes), with the caller's line width (a multiple of 8, at least
    // aWidth * 8): the matrix frees it, also when the arguments are rejected ("Dimension error").
    TDoubleMatrix(double* data, int32_t aLineWidth, int32_t aWidth, int32_t aHeight);
    // Exactly aWidth * aHeight values, row by row.
    TDoubleMatrix(std::span<const double> values, int32_t aWidth, int32_t aHeight);
    TDoubleMatrix(std::initializer_list<double> values, int32_t aWidth, int32_t aHeight);
    ~TDoubleMatrix() override;

    // Objects live behind pointers and handles; Assign is the copy.
    TDoubleMatrix(const TDoubleMatrix&) = delete;
    TDoubleMatrix& operator=(const TDoubleMatrix&) = delete;

    // The first aWidth * aHeight values of Data (from fromDataIdx on), row by row.
    [[nodiscard]] static TDoubleMatrix* CreateDyn(std::span<const double> Data, int32_t aWidth,
                                                  int32_t aHeight);
    [[nodiscard]] static TDoubleMatrix* CreateDyn(std::span<const double> Data, int32_t fromDataIdx,
                                                  int32_t aWidth, int32_t aHeight);
    [[nodiscard]] static TDoubleMatrix* CreateEye(int32_t aWidth);
    // Column vector StartVal .. EndVal by accumulated steps; the last element is EndVal exactly.
    [[nodiscard]] static TDoubleMatrix* CreateLinSpace(int32_t aVecLen, double StartVal,
                                                       double EndVal);
    // Uniform values in [0, 1), row by row (see the class reference's CreateRand).
    [[nodiscard]] static TDoubleMatrix* CreateRand(int32_t aWidth, int32_t aHeight,
                                                   TRandomAlgorithm method, int32_t seed);
    [[nodiscard]] static TDoubleMatrix* CreateRand(int32_t aWidth, int32_t aHeight);

    // The class reference of TDoubleMatrix itself.
    static TDoubleMatrixClass ClassType() noexcept;
    // The class of every new matrix a method returns.
    virtual TDoubleMatrixClass ResultClass() const;

    // ---- operations a derived class may run in parallel (virtual; the order is fixed) ----
    // Results are new matrices of ResultClass() owned by the caller; the InPlace forms change
    // this window.
    //
    // QR of the window (A = Q R): ecosizeR := a copy of the window decomposed in place (R in its
    // upper triangle, the Householder reflectors below it), tau := a new w x 1 row of the
    // reflector coefficients. qrSingular when a column was already reduced (the factorization
    // is complete all the same). Both are null again when the decomposition raises.
    virtual TQRResult QR(TDoubleMatrix*& ecosizeR, TDoubleMatrix*& tau) const;

    // window := window + Value ("Matrix dimensions do not match").
    virtual void AddInplace(const TDoubleMatrix& Value);
    [[nodiscard]] virtual TDoubleMatrix* Add(const TDoubleMatrix& Value) const;
    // Value must have this window's size ("Dimension error"); an empty window is the kernel's.
    virtual void SubInPlace(const TDoubleMatrix& Value);
    [[nodiscard]] virtual TDoubleMatrix* Sub(const TDoubleMatrix& Value) const;
    // this := this * Value, this := this^T * Value, this := this * Value^T; the InPlace forms
    // only on a matrix without a window. Inner sizes are checked by the kernels.
    virtual void MultInPlace(const TDoubleMatrix& Value);
    [[nodiscard]] virtual TDoubleMatrix* Mult(const TDoubleMatrix& Value) const;
    virtual void MultInPlaceT1(const TDoubleMatrix& Value);
    [[nodiscard]] virtual TDoubleMatrix* MultT1(const TDoubleMatrix& Value) const;
    virtual void MultInPlaceT2(const TDoubleMatrix& Value);
    [[nodiscard]] virtual TDoubleMatrix* MultT2(const TDoubleMatrix& Value) const;
    virtual void ElementWiseMultInPlace(const TDoubleMatrix& Value);
    [[nodiscard]] virtual TDoubleMatrix* ElementWiseMult(const TDoubleMatrix& Value) const;
    virtual void ElementWiseDivInPlace(const TDoubleMatrix& Value);
    // A full copy of this matrix whose window (at offset 0) holds window ./ Value.
    [[nodiscard]] virtual TDoubleMatrix* ElementWiseDiv(const TDoubleMatrix& Value) const;
    virtual void ElementWiseDivInPlace(const IMatrix& Value);
    [[nodiscard]] virtual TDoubleMatrix* ElementWiseDiv(const IMatrix& Value) const;
    // x := (x + Offset) * Scale.
    virtual void AddAndScaleInPlace(double Offset, double Scale);
    [[nodiscard]] virtual TDoubleMatrix* AddAndScale(double Offset, double Scale) const;
    // One median per row (a 1 x h column) or per column (a w x 1 row).
    [[nodiscard]] virtual TDoubleMatrix* Median(bool RowWise) const;
    // Ascending within every row (RowWise) or every column.
    virtual void SortInPlace(bool RowWise);
    // The callback once per window element, rows in order, columns in order; x is the column
    // and y the row inside the window. The plain forms run it over a full copy of this matrix.
    virtual void ElementwiseFuncInPlace(TMatrixFunc func);
    [[nodiscard]] virtual TDoubleMatrix* ElementwiseFunc(TMatrixFunc func) const;
    virtual void ElementwiseFuncInPlace(TMatrixObjFunc func);
    [[nodiscard]] virtual TDoubleMatrix* ElementwiseFunc(TMatrixObjFunc func) const;
    virtual void ElementwiseFuncInPlace(TMatrixMtxRefFunc func);
    [[nodiscard]] virtual TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefFunc func) const;
    virtual void ElementwiseFuncInPlace(TMatrixMtxRefObjFunc func);
    [[nodiscard]] virtual TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefObjFunc func) const;
    virtual void ElementwiseFuncInPlace(TMatrixFuncRef func);
    [[nodiscard]] virtual TDoubleMatrix* ElementwiseFunc(TMatrixFuncRef func) const;
    virtual void ElementwiseFuncInPlace(TMatrixMtxRefFuncRef func);
    [[nodiscard]] virtual TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefFuncRef func) const;

    // The linear-equation methods work on the window, which must be square, and use
    // LineEQProgress (MatrixLinEQ.cpp, MatrixCholesky.cpp).

    // X with this * X = Value: a new Value.Width() x Height() matrix by LU with partial
    // pivoting and numRefinements steps of refinement. "No data assigned", "Dimension error"
    // unless Width() = Height() = Value.Height(); a singular system raises
    // ELinEQSingularException "Matrix is singular".
    [[nodiscard]] virtual TDoubleMatrix* SolveLinEQ(const TDoubleMatrix& Value,
                                                    int32_t numRefinements = 0) const;
    // The same; X then replaces this matrix.
    virtual void SolveLinEQInPlace(const TDoubleMatrix& Value, int32_t numRefinements = 0);

    // x := a new 1 x w column minimising |window * x - b| for the 1 x h column b, through QR
    // ("Height must be at least width" when h < w, "Dimension error" unless b is 1 x h).
    // qrSingular (x null) when R's diagonal shows rank deficiency. The InPlace form decomposes
    // this window itself (its content is consumed), the other a clone.
    virtual TQRResult SolveLeastSquaresInPlace(TDoubleMatrix*& x, const TDoubleMatrix& b);
    virtual TQRResult SolveLeastSquares(TDoubleMatrix*& x, const TDoubleMatrix& b) const;

    // The inverse replaces this matrix on leOk; leSingular leaves it unchanged. "No data
    // assigned", "Operation only allowed on square matrices".
    virtual TLinEquResult InvertInPlace();
    // A new inverse; a singular matrix raises ELinEQSingularException "Singular matrix".
    [[nodiscard]] virtual TDoubleMatrix* Invert() const;
    // InvMtx: the new inverse on leOk, null on leSingular.
    virtual TLinEquResult Invert(TDoubleMatrix*& InvMtx) const;
    virtual TLinEquResult Invert(IMatrix& InvMtx) const;
    // "Determinant only allowed on square matrices" unless the window is square and not empty.
    virtual double Determinant() const;

    // Thin SVD window = U * diag(W) * V with n = min(w, h) (sizes width x height): U n x h with
    // orthonormal columns, V w x n with orthonormal rows (the right singular vectors), the
    // singular values non-negative and descending in W, which is n x n diagonal or, with
    // onlyDiagElements, a 1 x n column. "Dimension error" for an empty window; all three null
    // on srNoConvergence.
    virtual TSVDResult SVD(TDoubleMatrix*& U, TDoubleMatrix*& V, TDoubleMatrix*& W,
                           bool onlyDiagElements = false) const;

    // Chol: a new copy of the window holding the lower triangular L with L * L^T = window, zeros
    // above the diagonal; null with crNoPositiveDefinite, also when the decomposition raises.
    // "No data assigned" for an empty window, "Cholesky decomposition is only allowed on square
    // matrices" for one that is not square.
    virtual TCholeskyResult Cholesky(TDoubleMatrix*& Chol) const;

    // QR with explicit factors (sizes width x height, k = min(w, h)): Q k x h with orthonormal
    // columns, R w x k upper triangular. Both null unless qrOK. Where a column was already
    // reduced, R's diagonal decides: qrSingular only when it shows rank deficiency.
    virtual TQRResult QRFull(TDoubleMatrix*& Q, TDoubleMatrix*& R) const;

    // dest's window := window * Value, the product Mult computes, written into an existing
    // matrix (nothing allocated for the result; dest's elements outside its window stay).
    // "No data assigned" for an empty window, "Dimension error" unless dest's window is
    // Value.Width() x Height(); dest must be neither operand ("Operation not allowed in place").
    // Inner sizes are checked by the kernels.
    virtual void MultTo(const TDoubleMatrix& Value, TDoubleMatrix& dest) const;
    // dest's window := window * Value^T, likewise (dest Value.Height() x Height()); no
    // transposed copy of Value is made for the thin products the direct kernel handles.
    virtual void MultT2To(const TDoubleMatrix& Value, TDoubleMatrix& dest) const;

    // window := (alpha * A - B) .* C in one pass, each operand's window of this window's size
    // ("Dimension error"; "No data assigned" for an empty window). Any operand may be this
    // matrix itself.
    virtual void AssignScaledDiffMult(double alpha, const TDoubleMatrix& A, const TDoubleMatrix& B,
                                      const TDoubleMatrix& C);

    // The object itself, as IMatrix::GetObjRef gives it for a handle.
    TDoubleMatrix* GetObjRef() noexcept { return this; }

    // ---- storage and window ----

    // Reallocates (zeroed) unless the size is the current one; the window becomes the whole
    // matrix. "Dimension error" unless both sizes are positive.
    void SetWidthHeight(int32_t aWidth, int32_t aHeight);
    int32_t Width() const noexcept { return fSubWidth; }
    int32_t Height() const noexcept { return fSubHeight; }
    int32_t GetWidth() const noexcept { return fSubWidth; }
    int32_t GetHeight() const noexcept { return fSubHeight; }
    void SetWidth(int32_t Value) { SetWidthHeight(Value, fHeight); }
    void SetHeight(int32_t Value) { SetWidthHeight(fWidth, Value); }
    int32_t VecLen() const noexcept { return fSubWidth * fSubHeight; }
    int32_t GetVecLen() const noexcept { return VecLen(); }
    int32_t LineWidth() const noexcept { return fLineWidth; }
    // The window's element (0, 0); null when the matrix is empty.
    double* StartElement() noexcept;
    const double* StartElement() const noexcept;

    // The full matrix's size and the window's offset in it.
    int32_t FullWidth() const noexcept { return fWidth; }
    int32_t FullHeight() const noexcept { return fHeight; }
    int32_t OffsetX() const noexcept { return fOffsetX; }
    int32_t OffsetY() const noexcept { return fOffsetY; }

    // Keeps the top-left part of the window; new elements are 0.
    void Resize(int32_t aNewWidth, int32_t aNewHeight);
    // Frees the block; the matrix is empty afterwards.
    void Clear() noexcept;

    // The window's elements row by row.
    TDoubleDynArray SubMatrix() const;
    void SetSubMatrix(int32_t x, int32_t y, int32_t Subwidth, int32_t Subheight);
    void UseFullMatrix() noexcept;

    // A name of the user's, stored with the matrix.
    const std::string& Name() const noexcept { return fName; }
    void SetName(std::string Value) { fName = std::move(Value); }
    // The progress receiver of the linear-equation methods (0..100); unassigned by default.
    TLinEquProgress GetLineEQProgress() const noexcept { return fLinEQProgress; }
    void SetLineEQProgress(TLinEquProgress Value) noexcept { fLinEQProgress = Value; }

    // ---- elements (window coordinates) ----

    // Element (column x, row y) of the window.
    double GetItems(int32_t x, int32_t y) const;
    void SetItems(int32_t x, int32_t y, double Value);
    double& operator()(int32_t x, int32_t y);
    double operator()(int32_t x, int32_t y) const;
    // idx runs through the window row by row.
    double GetVecItem(int32_t idx) const;
    void SetVecItem(int32_t idx, double Value);

    // Row `row` (column `col`) of the window from row ValRow (column ValCols) of Values' window
    // or from the given values, one per window column (row).
    void SetRow(int32_t row, const TDoubleMatrix& Values, int32_t ValRow = 0);
    void SetRow(int32_t row, const IMatrix& Values, int32_t ValRow = 0);
    void SetRow(int32_t row, std::span<const double> Values);
    void SetRow(int32_t row, std::initializer_list<double> Values);
    void SetColumn(int32_t col, const TDoubleMatrix& Values, int32_t ValCols = 0);
    void SetColumn(int32_t col, const IMatrix& Values, int32_t ValCols = 0);
    void SetColumn(int32_t col, std::span<const double> Values);
    void SetColumn(int32_t col, std::initializer_list<double> Values);

    // Every window element := initVal.
    void SetValue(double initVal) noexcept;
    // One mask entry per window element, row by row; elements whose entry is false get newVal.
    void MaskedSetValue(const TBooleanDynArray& Mask, double newVal);

    // ---- shape ----

    [[nodiscard]] TDoubleMatrix* Reshape(int32_t newWidth, int32_t newHeight,
                                         bool ColMajor = false) const;
    // Works on the full matrix, which must have no window.
    void ReshapeInPlace(int32_t newWidth, int32_t newHeight, bool ColMajor = false);
    // The window as a row vector.
    [[nodiscard]] TDoubleMatrix* AsVector(bool ColMajor = false) const;
    [[nodiscard]] TDoubleMatrix* Transpose() const;
    // Works on the full matrix, which must have no window.
    void TransposeInPlace();

    // ---- copying between matrices ----

    // OnlySubElements false: the full matrix and its window size (at offset 0) and the name;
    // true: only Value's window, packed, and the name.
    void Assign(const TDoubleMatrix& Value, bool OnlySubElements = false);
    void Assign(const IMatrix& Value, bool OnlySubElements = false);
    void Assign(std::span<const double> Values, int32_t W, int32_t H);
    void Assign(std::initializer_list<double> Values, int32_t W, int32_t H);
    // Copies Value's window into this window at column X, row Y.
    void AssignSubMatrix(const TDoubleMatrix& Value, int32_t X = 0, int32_t Y = 0);
    void AssignSubMatrix(const IMatrix& Value, int32_t X = 0, int32_t Y = 0);
    // Grows by Value's window to the right (appendColumns) or below.
    void Append(const TDoubleMatrix& Value, bool appendColumns);
    void Append(const IMatrix& Value, bool appendColumns);
    // Moves Value's block, sizes and window here; Value is left empty. Name and callback stay.
    void TakeOver(TDoubleMatrix& Value);
    void TakeOver(const IMatrix& Value);
    // A packed copy of the window, name included.
    [[nodiscard]] TDoubleMatrix* Clone() const;
    // The window tiled numX times across and numY times down.
    [[nodiscard]] TDoubleMatrix* RepeatMatrix(int32_t numX, int32_t numY) const;
    void RepeatMatrixInPlace(int32_t numX, int32_t numY);

    // ---- arithmetic (the handle forms call the matrix forms, virtually where those are) ----

    // The handle forms of the operations above, on the object behind the handle.
    void AddInplace(const IMatrix& Value);
    [[nodiscard]] TDoubleMatrix* Add(const IMatrix& Value) const;
    void SubInPlace(const IMatrix& Value);
    [[nodiscard]] TDoubleMatrix* Sub(const IMatrix& Value) const;
    void MultInPlace(const IMatrix& Value);
    [[nodiscard]] TDoubleMatrix* Mult(const IMatrix& Value) const;
    void MultInPlaceT1(const IMatrix& Value);
    [[nodiscard]] TDoubleMatrix* MultT1(const IMatrix& Value) const;
    void MultInPlaceT2(const IMatrix& Value);
    [[nodiscard]] TDoubleMatrix* MultT2(const IMatrix& Value) const;
    void ElementWiseMultInPlace(const IMatrix& Value);
    [[nodiscard]] TDoubleMatrix* ElementWiseMult(const IMatrix& Value) const;

    // rowWise: the vector (w values) added to every row; otherwise value y (of h) added to every
    // element of row y. The vector is one row or one column ("Arguments dimension error"
    // otherwise); a one-column vector may be a column of a wider matrix.
    void AddVecInPlace(const TDoubleMatrix& Value, bool rowWise);
    void AddVecInPlace(const IMatrix& Value, bool rowWise);
    [[nodiscard]] TDoubleMatrix* AddVec(const TDoubleMatrix& aVec, bool rowWise) const;
    [[nodiscard]] TDoubleMatrix* AddVec(const IMatrix& aVec, bool rowWise) const;
    void SubVecInPlace(const TDoubleMatrix& Value, bool rowWise);
    void SubVecInPlace(const IMatrix& Value, bool rowWise);
    [[nodiscard]] TDoubleMatrix* SubVec(const TDoubleMatrix& aVec, bool rowWise) const;
    [[nodiscard]] TDoubleMatrix* SubVec(const IMatrix& aVec, bool rowWise) const;

    // The handle forms of SolveLinEQ, SolveLinEQInPlace and Cholesky.
    [[nodiscard]] TDoubleMatrix* SolveLinEQ(const IMatrix& Value, int32_t numRefinements = 0) const;
    void SolveLinEQInPlace(const IMatrix& Value, int32_t numRefinements = 0);
    TCholeskyResult Cholesky(IMatrix& Chol) const;

    // x + Value, x * Value, x * aScale + aOffset, sqrt(x), |x|.
    [[nodiscard]] TDoubleMatrix* Add(double Value) const;
    void AddInPlace(double Value);
    [[nodiscard]] TDoubleMatrix* Scale(double Value) const;
    void ScaleInPlace(double Value);
    [[nodiscard]] TDoubleMatrix* ScaleAndAdd(double aOffset, double aScale) const;
    void ScaleAndAddInPlace(double aOffset, double aScale);
    [[nodiscard]] TDoubleMatrix* SQRT() const;
    void SQRTInPlace();
    [[nodiscard]] TDoubleMatrix* Abs() const;
    void AbsInPlace();
    // 1 / x (IEEE: 1 / 0 is inf, 1 / inf is 0).
    [[nodiscard]] TDoubleMatrix* Reciprocal() const;
    virtual void ReciprocalInPlace();

    // Any callable on one element (a lambda with captures, a std::function), taking
    // (double& Value) or (double& Value, const PDouble data, int32_t LineWidth, int32_t x,
    // int32_t y): wrapped once in the closure kind above, so derived classes run it as theirs.
    template <TElementCallable F>
    void ElementwiseFuncInPlace(F&& func) {
        ElementwiseFuncInPlace(ElementClosureOf(std::forward<F>(func)));
    }
    template <TElementCallable F>
    [[nodiscard]] TDoubleMatrix* ElementwiseFunc(F&& func) const {
        return ElementwiseFunc(ElementClosureOf(std::forward<F>(func)));
    }

    // ---- reductions and statistics (RowWise: one value per row, else one per column) ----

    // The largest and the smallest element of the window.
    double Max() const;
    double Min() const;
    // Sum of squares of the window, or its root; 0 for an empty window.
    double ElementwiseNorm2(bool doSqrt) const;
    double Trace() const;
    [[nodiscard]] TDoubleMatrix* Sum(bool RowWise) const;
    void SumInPlace(bool RowWise);
    // keepMemory: the sums are written into this block (column 0 or row 0 of the full matrix)
    // and the window narrowed to them; the block and the full size stay.
    void SumInPlace(bool RowWise, bool keepMemory);
    [[nodiscard]] TDoubleMatrix* Mean(bool RowWise) const;
    void MeanInPlace(bool RowWise);
    [[nodiscard]] TDoubleMatrix* Variance(bool RowWise, bool unbiased) const;
    void VarianceInPlace(bool RowWise, bool unbiased);
    [[nodiscard]] TDoubleMatrix* Std(bool RowWise, bool unbiased) const;
    void StdInPlace(bool RowWise, bool unbiased);
    // RowWise: 2 x h (means in column 0, variances in column 1); else w x 2 (rows 0 and 1).
    [[nodiscard]] TDoubleMatrix* MeanVariance(bool RowWise, bool unbiased) const;
    void MeanVarianceInPlace(bool RowWise, bool unbiased);
    void MedianInPlace(bool RowWise);
    // A full copy of this matrix, sorted through the virtual SortInPlace.
    [[nodiscard]] TDoubleMatrix* Sort(bool RowWise) const;
    // Differences of neighbours, one column (row) fewer; null for an empty window.
    [[nodiscard]] TDoubleMatrix* Diff(bool RowWise) const;
    // In the window's own elements; the window shrinks by one column (row) and the full size
    // ends where the window ends. One column (row) fails with "Dimension error", unchanged.
    void DiffInPlace(bool RowWise);
    // Running sums; always a plain TDoubleMatrix.
    [[nodiscard]] TDoubleMatrix* CumulativeSum(bool RowWise) const;
    void CumulativeSumInPlace(bool RowWise);
    // Every row (column) divided by its Euclidean norm; the result replaces this matrix.
    void Normalize(bool RowWise);
    // Every row (column) to mean 0 and unbiased variance 1, in place; constant ones become 0.
    void NormZeroMeanVarOne(bool RowWise);
    // A plain TDoubleMatrix: createDiagMtx false, the diagonal as a column; true, a square matrix
    // with the vector (a one-column or one-row window) or the window's diagonal on its diagonal.
    [[nodiscard]] TDoubleMatrix* Diag(bool createDiagMtx) const;
    void DiagInPlace(bool createDiagMtx);

    // ---- linear algebra on the decompositions (MatrixQR.cpp, MatrixSVD.cpp) ----

    TQRResult QR(IMatrix& ecosizeR, IMatrix& tau) const;
    // R := the upper-triangular factor, w x min(w, h). qrSingular only when a column was
    // already reduced and R's diagonal shows rank deficiency; R then still holds the decomposed
    // copy (reflectors included) and belongs to the caller.
    TQRResult QR(TDoubleMatrix*& R) const;
    TQRResult QR(IMatrix& R) const;
    TQRResult QRFull(IMatrix& Q, IMatrix& R) const;
    TQRResult SolveLeastSquaresInPlace(IMatrix& x, const IMatrix& b);
    TQRResult SolveLeastSquares(IMatrix& x, const IMatrix& b) const;
    TSVDResult SVD(IMatrix& U, IMatrix& V, IMatrix& W, bool onlyDiagElements = false) const;
    // Mtx := a new h x w Moore-Penrose pseudo-inverse of the window (singular values below
    // eps * max * max(w, h) count as zero); null on srNoConvergence. "Dimension error" for an
    // empty window.
    TSVDResult PseudoInversion(TDoubleMatrix*& Mtx) const;
    TSVDResult PseudoInversion(IMatrix& Mtx) const;
    // The pseudo-inverse replaces this matrix; the window serves as working memory, so on
    // srNoConvergence its content is lost.
    TSVDResult PseudoInversionInPlace();

    // ---- eigensystems (MatrixEig.cpp) ----

    // Eigenvalues of the symmetric window (only its lower triangle is read): EigVals a new
    // 1 x n column, EigVect a new n x n matrix whose column i is the unit eigenvector of
    // eigenvalue i; not sorted. "Eigenvalue calculation only allowed on square matrices" unless
    // the window is square and not empty; on anything but qlOk both are null. The one-output
    // forms discard the vectors.
    TEigenvalueConvergence SymEig(TDoubleMatrix*& EigVals, TDoubleMatrix*& EigVect) const;
    TEigenvalueConvergence SymEig(TDoubleMatrix*& EigVals) const;
    TEigenvalueConvergence SymEig(IMatrix& EigVals, IMatrix& EigVect) const;
    TEigenvalueConvergence SymEig(IMatrix& EigVals) const;
    // Eigenvalues of the general window: EigVals a new 2 x n matrix (column 0 real parts,
    // column 1 imaginary parts), EigVect a new n x n matrix of eigenvectors, computed with
    // balancing on a copy of the window; a complex pair takes columns i (real part) and i + 1
    // (imaginary part) for the member with positive imaginary part, which comes first. With
    // normEigVecs each vector's largest component becomes 1. "Eigenvalues are only defined for
    // square matrices"; on anything but qlOk the outputs are null (qlMatrixError: the zero
    // matrix and others whose Hessenberg form is zero, when vectors are asked for). The
    // one-output forms compute the values alone, a pair's negative imaginary part first.
    TEigenvalueConvergence Eig(TDoubleMatrix*& EigVals, TDoubleMatrix*& EigVect,
                               bool normEigVecs) const;
    TEigenvalueConvergence Eig(TDoubleMatrix*& EigVals) const;
    TEigenvalueConvergence Eig(IMatrix& EigVals, IMatrix& EigVect, bool normEigVecs) const;
    TEigenvalueConvergence Eig(IMatrix& EigVals) const;

    // ---- persistence (MatrixPersistence.cpp) ----

    // "MTX".
    std::string ClassIdentifier() const override;
    // "Name", "Width", "Height" (full size), "data" (the full matrix row by row), "SubWidth",
    // "SubHeight", "OffsetX", "OffsetY"; the window is left as it was.
    void DefineProps() override;
    TPersistPropType PropTypeOfName(const std::string& Name) const override;
    // Every hook rejects a property of the matrix that arrives twice or out of the written order
    // (EPersistenceFormatError).
    void OnLoadStringProperty(const std::string& Name, const std::string& Value) override;
    // Stores the six size and window properties into their fields as they are.
    void OnLoadIntProperty(const std::string& Name, int32_t Value) override;
    // "data": a new block of the loaded full size, filled row by row ("The loaded array does not
    // fit the expected size." unless the length is width * height); an empty array is ignored.
    void OnLoadDoubleArr(const std::string& Name, const TDoubleDynArray& Value) override;
    // Rejects loaded sizes without matching "data", negative sizes and windows outside the
    // matrix (EPersistenceFormatError).
    void OnLoadFinished() override;

protected:
    // The bodies of the linear-algebra methods, on the given decomposition routines: the methods
    // of this class pass the single-threaded ones, a derived class may pass its own.
    TQRResult QRWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& ecosizeR,
                     TDoubleMatrix*& tau) const;
    TQRResult QRFullWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& Q,
                         TDoubleMatrix*& R) const;
    TQRResult SolveLeastSquaresInPlaceWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& x,
                                           const TDoubleMatrix& b);
    [[nodiscard]] TDoubleMatrix* SolveLinEQWith(const TMatrixDecompRoutines& routines,
                                                const TDoubleMatrix& Value,
                                                int32_t numRefinements) const;
    // The inverse in a new copy of the window, null when the matrix is singular.
    [[nodiscard]] TDoubleMatrix* InverseOrNullWith(const TMatrixDecompRoutines& routines) const;
    double DeterminantWith(const TMatrixDecompRoutines& routines) const;
    TSVDResult SVDWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& U, TDoubleMatrix*& V,
                       TDoubleMatrix*& W, bool onlyDiagElements) const;
    TCholeskyResult CholeskyWith(const TMatrixDecompRoutines& routines, TDoubleMatrix*& Chol) const;

private:
    // Its CreateRand keeps the generator in fObj while it fills.
    friend class TDoubleMatrixClassDesc;

    struct TEmptyTag {};
    // Start of every constructor: once it has run, a throwing constructor body still runs the
    // destructor, which frees any block already owned.
    explicit TDoubleMatrix(TEmptyTag) noexcept {}

    void ReserveMemory(int32_t aWidth, int32_t aHeight);
    // Whether a block of these positive sizes keeps every byte offset within 32 bits.
    static bool BlockFits(int32_t aWidth, int32_t aHeight) noexcept;
    // Raises EPersistenceFormatError unless loaded positive sizes fit one block.
    static void CheckLoadedSizeFits(int32_t aWidth, int32_t aHeight);
    // Rejects a stored property that arrives twice or after one written later
    // (EPersistenceFormatError).
    void NoteLoadedProperty(const std::string& Name);
    double* WindowElement(int32_t x, int32_t y) const noexcept;

    void* fMemory = nullptr;
    double* fData = nullptr;
    int32_t fLineWidth = 0;
    // The generator while CreateRand fills the matrix (not owned); null otherwise.
    TRandomGenerator* fObj = nullptr;
    int32_t fHeight = 0;
    int32_t fWidth = 0;
    std::string fName;
    int32_t fSubWidth = 0;
    int32_t fSubHeight = 0;
    int32_t fOffsetX = 0;
    int32_t fOffsetY = 0;
    TLinEquProgress fLinEQProgress;
    // Full size the last loaded "data" was allocated for: loaded sizes must agree with it.
    int32_t fLoadedWidth = 0;
    int32_t fLoadedHeight = 0;
    // One bit per stored property that a load delivered, in the order DefineProps writes them.
    uint8_t fLoadedProps = 0;
};

// Handle to a TDoubleMatrix (or descendant): copies share the object, the last one frees it.
// IMatrix h(new TDoubleMatrix(3, 2)) takes ownership of the fresh object.
class IMatrix : public TRef<TDoubleMatrix> {
public:
    using TRef<TDoubleMatrix>::TRef;
    IMatrix() noexcept = default;
    // Shares the object of another handle to it.
    IMatrix(const TRef<TDoubleMatrix>& other) noexcept : TRef<TDoubleMatrix>(other) {}

    // The object behind the handle (null for an empty handle).
    TDoubleMatrix* GetObjRef() const noexcept { return get(); }
};

// The object behind a handle argument; EAssertionFailed when the handle holds none.
TDoubleMatrix& ObjectOf(const IMatrix& Value);

// The descriptor of matrix class T; T needs the constructors of TDoubleMatrix (usually
// inherited). A derived class defines one as a constant and returns it from ResultClass:
//   constinit const TMatrixClassDescFor<TMyMatrix> MyMatrixClass("TMyMatrix");
template <typename T>
class TMatrixClassDescFor final : public TDoubleMatrixClassDesc {
public:
    using TDoubleMatrixClassDesc::Create;
    using TDoubleMatrixClassDesc::TDoubleMatrixClassDesc;

    // The TDoubleMatrixClassDesc constructors, each making a T.
    [[nodiscard]] TDoubleMatrix* Create() const override { return new T(); }
    [[nodiscard]] TDoubleMatrix* Create(int32_t aWidth, int32_t aHeight,
                                        double initVal = 0.0) const override {
        return new T(aWidth, aHeight, initVal);
    }
    [[nodiscard]] TDoubleMatrix* Create(double* data, int32_t aLineWidth, int32_t aWidth,
                                        int32_t aHeight) const override {
        return new T(data, aLineWidth, aWidth, aHeight);
    }
    [[nodiscard]] TDoubleMatrix* Create(std::span<const double> values, int32_t aWidth,
                                        int32_t aHeight) const override {
        return new T(values, aWidth, aHeight);
    }
};

// Base of the algorithm objects that create matrices: they create them through MatrixClass().
class TMatrixClass : public TBaseMathPersistence {
public:
    // The class set for this object, or DefaultMatrixClass when none is set.
    TDoubleMatrixClass MatrixClass() const noexcept {
        return fMatrixClass != nullptr ? fMatrixClass : DefaultMatrixClass;
    }
    void SetMatrixClass(TDoubleMatrixClass Value) noexcept { fMatrixClass = Value; }

    // Nothing of its own to persist; descendants add their properties.
    void DefineProps() override {}

private:
    TDoubleMatrixClass fMatrixClass = nullptr;
};

} // namespace voralin
