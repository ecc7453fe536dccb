// The multi-threaded matrix class: every contract of TDoubleMatrix, with the heavy methods run
// on the process-wide thread pool. Element-wise arithmetic, callbacks, sorting and medians are
// cut into row or column chunks (ThreadedMatrixOperations.h), products go to the threaded
// products, and the linear algebra to the threaded decompositions. Results are created through
// ResultClass, so every matrix it returns is a TThreadedMatrix again; algorithm objects choose it
// through their MatrixClass.
//
// The pool must exist (InitThreadPool) whenever a call is large enough to be split; small blocks
// stay on the calling thread and need none. Callbacks run on several threads at once and must be
// safe for that; the matrix-reference kinds see each chunk as their matrix (data is the chunk's
// first element, x and y count from the chunk's corner). An exception of a chunk reaches the
// caller. Methods not overridden here reach the threaded ones through virtual calls (AddAndScale,
// Sort, SolveLinEQInPlace, SolveLeastSquares, the InPlace products) or are the plain ones
// (element-wise multiplication and division).
#pragma once

#include <string>

#include "voralin/matrix/Matrix.h"

namespace voralin {

// A TDoubleMatrix whose heavy methods run on the thread pool (see above).
class TThreadedMatrix : public TDoubleMatrix {
public:
    using TDoubleMatrix::TDoubleMatrix;

    static TDoubleMatrixClass ClassType() noexcept;
    TDoubleMatrixClass ResultClass() const override;

    // InitMtxThreadPool and FinalizeMtxThreadPool.
    static void InitThreadPool();
    static void FinalizeThreadPool();

    TQRResult QR(TDoubleMatrix*& ecosizeR, TDoubleMatrix*& tau) const override;
    using TDoubleMatrix::QR;

    // Assertions (EAssertionFailed) "No data assigned" and "Matrix dimensions do not match"
    // (in place) or "Dimension error".
    void AddInplace(const TDoubleMatrix& Value) override;
    using TDoubleMatrix::AddInplace;
    [[nodiscard]] TDoubleMatrix* Add(const TDoubleMatrix& Value) const override;
    using TDoubleMatrix::Add;
    void SubInPlace(const TDoubleMatrix& Value) override;
    using TDoubleMatrix::SubInPlace;
    [[nodiscard]] TDoubleMatrix* Sub(const TDoubleMatrix& Value) const override;
    using TDoubleMatrix::Sub;

    // A one-column Value with line width 8 takes the threaded matrix-vector product.
    [[nodiscard]] TDoubleMatrix* Mult(const TDoubleMatrix& Value) const override;
    using TDoubleMatrix::Mult;
    [[nodiscard]] TDoubleMatrix* MultT1(const TDoubleMatrix& Value) const override;
    using TDoubleMatrix::MultT1;
    [[nodiscard]] TDoubleMatrix* MultT2(const TDoubleMatrix& Value) const override;
    using TDoubleMatrix::MultT2;

    // Assertion "No data assigned".
    void AddAndScaleInPlace(double Offset, double Scale) override;
    [[nodiscard]] TDoubleMatrix* Median(bool RowWise) const override;
    void SortInPlace(bool RowWise) override;

    // (Any other callable reaches the closure kind through the base class's template.)
    using TDoubleMatrix::ElementwiseFunc;
    using TDoubleMatrix::ElementwiseFuncInPlace;
    void ElementwiseFuncInPlace(TMatrixFunc func) override;
    [[nodiscard]] TDoubleMatrix* ElementwiseFunc(TMatrixFunc func) const override;
    void ElementwiseFuncInPlace(TMatrixObjFunc func) override;
    [[nodiscard]] TDoubleMatrix* ElementwiseFunc(TMatrixObjFunc func) const override;
    void ElementwiseFuncInPlace(TMatrixMtxRefFunc func) override;
    [[nodiscard]] TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefFunc func) const override;
    void ElementwiseFuncInPlace(TMatrixMtxRefObjFunc func) override;
    [[nodiscard]] TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefObjFunc func) const override;
    void ElementwiseFuncInPlace(TMatrixFuncRef func) override;
    [[nodiscard]] TDoubleMatrix* ElementwiseFunc(TMatrixFuncRef func) const override;
    void ElementwiseFuncInPlace(TMatrixMtxRefFuncRef func) override;
    [[nodiscard]] TDoubleMatrix* ElementwiseFunc(TMatrixMtxRefFuncRef func) const override;

    [[nodiscard]] TDoubleMatrix* SolveLinEQ(const TDoubleMatrix& Value,
                                            int32_t numRefinements = 0) const override;
    using TDoubleMatrix::SolveLinEQ;
    TQRResult SolveLeastSquaresInPlace(TDoubleMatrix*& x, const TDoubleMatrix& b) override;
    using TDoubleMatrix::SolveLeastSquaresInPlace;
    TLinEquResult InvertInPlace() override;
    [[nodiscard]] TDoubleMatrix* Invert() const override;
    TLinEquResult Invert(TDoubleMatrix*& InvMtx) const override;
    using TDoubleMatrix::Invert;
    double Determinant() const override;
    TSVDResult SVD(TDoubleMatrix*& U, TDoubleMatrix*& V, TDoubleMatrix*& W,
                   bool onlyDiagElements = false) const override;
    using TDoubleMatrix::SVD;
    TCholeskyResult Cholesky(TDoubleMatrix*& Chol) const override;
    using TDoubleMatrix::Cholesky;
    TQRResult QRFull(TDoubleMatrix*& Q, TDoubleMatrix*& R) const override;
    using TDoubleMatrix::QRFull;

    // The library's additions, so that banded work runs on the pool as well: row ranges of the
    // direct products below the blocked size, the threaded blocked products above it.
    void MultTo(const TDoubleMatrix& Value, TDoubleMatrix& dest) const override;
    void MultT2To(const TDoubleMatrix& Value, TDoubleMatrix& dest) const override;
    void AssignScaledDiffMult(double alpha, const TDoubleMatrix& A, const TDoubleMatrix& B,
                              const TDoubleMatrix& C) override;
    void ReciprocalInPlace() override;

    // "TMTX".
    std::string ClassIdentifier() const override;
};

} // namespace voralin
