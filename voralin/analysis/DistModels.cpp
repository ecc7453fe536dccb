// The fitted distance models of TDistance and their persistence.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "voralin/analysis/Dist.h"

namespace voralin {

namespace {

// Readers find stored distance objects ("Distance") in the registry, after the matrix.
constinit const TPersistentClassFor<TDistance> kDistancePersistentClass("Distance");
// The comma expression makes the two registrations run left to right while this constant is
// initialised; its value is just the closing true.
[[maybe_unused]] const bool kDistanceRegistered =
    (RegisterPersistentClass(DoubleMatrixPersistentClass()),
     RegisterPersistentClass(&kDistancePersistentClass), true);

constexpr int32_t kL1MaxIter = 200;
constexpr double kL1RelTol = 1e-6;
constexpr double kL1Beta = 1e-5;
constexpr double kL1RegTau = 10.0;
// Passes during which the L1 fit halves its guard beta.
constexpr int32_t kL1BetaHalvings = 10;

[[noreturn]] void RaiseGeneral(const char* msg) {
    throw std::runtime_error(msg);
}

// A copy of m's window made through cls, so that what is derived from it is of that class.
IMatrix CopyOf(const TDoubleMatrix& m, TDoubleMatrixClass cls) {
    IMatrix copy(cls->Create(m.Width(), m.Height()));
    copy->AssignSubMatrix(m);
    return copy;
}

// Sum(false) adds up each column, so a one-column matrix gives a single element. A wider matrix
// would yield only its first column's sum.
double SumOfColumn(const TDoubleMatrix& column) {
    const IMatrix sum(column.Sum(false));
    return sum->GetItems(0, 0);
}

// |row i of M| for every row: an m x 1 column.
IMatrix RowNorms(const TDoubleMatrix& M) {
    IMatrix squares(M.ElementWiseMult(M));
    IMatrix norms(squares->Sum(true));
    norms->SQRTInPlace();
    return norms;
}

double Distance(const TDoubleMatrix& a, const TDoubleMatrix& b) {
    const IMatrix step(a.Sub(b));
    return step->ElementwiseNorm2(true);
}

} // namespace

// ---- the fits ----

void TDistance::SetMeanOnly(IMatrix mean) {
    // The mean arrives finished, so an error while computing it leaves the previous fit whole. The
    // pass count stays as it is; the L1 fits set it themselves afterwards.
    fMean = std::move(mean);
    fR = nullptr;
    fRx = 0;
}

void TDistance::Init(const IMatrix& aMean) {
    SetMeanOnly(IMatrix(ObjectOf(aMean).Clone()));
}

void TDistance::Init(const IMatrix& aMean, const IMatrix& aR, int32_t dimX) {
    // Both copies exist before a member changes, so a failing copy cannot leave a new mean beside
    // an old whitening.
    IMatrix mean(ObjectOf(aMean).Clone());
    IMatrix r(ObjectOf(aR).Clone());
    fMean = std::move(mean);
    fR = std::move(r);
    fRx = dimX;
}

void TDistance::InitEuclid(const IMatrix& X) {
    SetMeanOnly(IMatrix(ObjectOf(X).Mean(false)));
}

void TDistance::InitMahal(const IMatrix& X, bool doTryFastInf) {
    const TDoubleMatrix& x = ObjectOf(X);
    IMatrix mean(x.Mean(false));
    const IMatrix A(x.SubVec(*mean, true));
    // A constant column reports qrSingular; the factorization is complete all the same.
    IMatrix decomposed, tau;
    (void)A->QR(decomposed, tau);
    // Rᵀ (d x k, lower triangular) from the upper triangle of the top k rows; the reflectors
    // below the diagonal stay behind.
    const int32_t d = A->Width(), k = std::min(A->Width(), A->Height());
    // Created k wide and d high; the zero fill supplies the part above the diagonal, which the
    // loop skips. With 2 rows and 3 columns, k = 2: row 0 of R gives column 0 of Rt, and row 1
    // gives column 1 from its diagonal down.
    IMatrix Rt(x.ResultClass()->Create(k, d, 0.0));
    for (int32_t row = 0; row < k; ++row)
        for (int32_t col = row; col < d; ++col)
            Rt->SetItems(row, col, decomposed->GetItems(col, row));
    decomposed = nullptr;

    IMatrix whitening;
    // The tests short-circuit: Invert runs only when requested and when Rt is square. A failed
    // Invert also lands here, so its output handle is cleared before the pseudo-inverse fills it.
    if (!doTryFastInf || k != d || Rt->Invert(whitening) != leOk) {
        whitening = nullptr;
        if (Rt->PseudoInversion(whitening) != srOk) RaiseGeneral("Error could not invert matrix");
    }
    // Nothing is stored until the inversion has succeeded; an error above keeps the earlier fit.
    fMean = std::move(mean);
    fR = std::move(whitening);
    fRx = x.Height();
}

void TDistance::InitL1Dist(const IMatrix& X, int32_t maxIter, double relTol, double beta) {
    const IMatrix x = CopyOf(ObjectOf(X), MatrixClass());
    IMatrix m(x->Mean(false));
    // With maxIter at 0 or below the loop is skipped, and the fit is the plain mean with 0 passes.
    int32_t passes = 0;
    while (passes < maxIter) {
        ++passes;
        IMatrix w(x->SubVec(*m, true));
        w->ElementWiseMultInPlace(*w);
        // Shrinks w from n x d squared differences to one squared distance per row.
        w->SumInPlace(true);
        // A centre on (or next to) a row would weigh that row without bound.
        if (w->Min() < beta) w->AddInPlace(beta);
        w->SQRTInPlace();
        w->ReciprocalInPlace();
        // The transposed weights times x give a 1 x d weighted row sum, which the weight total
        // then normalises. For one-column rows 0, 0, 3 the mean is 1, the distances are 1, 1, 2
        // and the weights 1, 1, 0.5, so the centre moves to 1.5 / 2.5 = 0.6.
        IMatrix next(w->MultT1(*x));
        next->ScaleInPlace(1.0 / SumOfColumn(*w));
        const double moved = Distance(*next, *m);
        m = std::move(next);
        if (moved < relTol) break;
        // Starting from 1e-5, ten halvings leave about 9.8e-9, which every later pass keeps.
        if (passes <= kL1BetaHalvings) beta /= 2;
    }
    SetMeanOnly(std::move(m));
    fNumIter = passes;
}

void TDistance::InitL1DistReg(const IMatrix& X, double tau, int32_t maxIter, double relTol) {
    const IMatrix x = CopyOf(ObjectOf(X), MatrixClass());
    IMatrix m(x->Mean(false));
    IMatrix Z(x->Clone());
    // T receives the next companion while Z is still needed for the centre; the two handles swap
    // at the end of a pass, so one pair of buffers serves all passes.
    IMatrix T(MatrixClass()->Create(x->Width(), x->Height(), 0.0));
    const IMatrix tauX(x->Scale(tau));
    const int32_t d = x->Width();
    int32_t passes = 0;
    while (passes < maxIter) {
        ++passes;
        IMatrix residual(x->SubVec(*m, true));
        IMatrix invW = RowNorms(*residual);
        // For tau >= 0 each w_i is at least 1, so a centre lying exactly on a row needs no beta
        // guard before the reciprocal.
        invW->ScaleAndAddInPlace(1.0, tau);
        invW->ReciprocalInPlace();
        // Negative because the numerator below is built from Z - tau x, and the two signs cancel.
        // For one-column rows 0 and 2 with tau 10, the first pass has m = 1 and w = 11 for both
        // rows; the sum is (0 - 18) / 11, S is -20 / 11, and the new centre is 0.9.
        const double S = -tau * SumOfColumn(*invW);
        // T_i := (Z_i - tau (x_i - m)) / w_i, the next companion.
        residual->ScaleInPlace(tau);
        // Widens the n x 1 reciprocals to n x d, so the elementwise product scales each row by its
        // own 1 / w_i.
        const IMatrix rowScale(invW->RepeatMatrix(d, 1));
        T->AssignScaledDiffMult(1.0, *Z, *residual, *rowScale);
        // m := Σ (Z_i - tau x_i) / w_i / S, with the companion of this pass.
        const IMatrix shifted(Z->Sub(*tauX));
        IMatrix next(invW->MultT1(*shifted));
        next->ScaleInPlace(1.0 / S);
        const double moved = Distance(*m, *next);
        m = std::move(next);
        std::swap(Z, T);
        if (moved < relTol) break;
    }
    SetMeanOnly(std::move(m));
    fNumIter = passes;
}

// ---- the distances ----

const TDoubleMatrix& TDistance::FittedMean(const char* message) const {
    // Only the presence of a mean is tested, so a centre from any of the fits passes, whichever
    // Init the message names.
    if (!fMean) RaiseGeneral(message);
    return *fMean;
}

IMatrix TDistance::Centred(const TDoubleMatrix& Y, const char* message) const {
    return IMatrix(Y.SubVec(FittedMean(message), true));
}

IMatrix TDistance::EuclidDist(const IMatrix& Y) {
    IMatrix D = Centred(ObjectOf(Y), "Error call InitEuclid first");
    D->ElementWiseMultInPlace(*D);
    return IMatrix(D->Sum(true));
}

IMatrix TDistance::MahalDist(const IMatrix& Y) {
    const char* const notFitted = "Error call InitMahal first";
    // A fit without whitening stops here. The mean is checked separately in Centred, because a
    // loaded object may hold R without DistMean.
    if (!fR) RaiseGeneral(notFitted);
    const IMatrix D = Centred(ObjectOf(Y), notFitted);
    // Row i of D fRᵀ is (fR (y_i - mean))ᵀ.
    IMatrix W(D->MultT2(*fR));
    W->ElementWiseMultInPlace(*W);
    IMatrix result(W->Sum(true));
    // Undoes the factor n - 1 contained in RᵀR. Training values 0, 2, 4 have mean 2, RᵀR = 8 and
    // variance 4; for y = 6 the whitened square is 16 / 8 = 2, and times 3 - 1 it becomes 4 = 16 /
    // 4.
    result->ScaleInPlace(static_cast<double>(fRx) - 1.0);
    return result;
}

IMatrix TDistance::L1Dist(const IMatrix& y) {
    IMatrix D = Centred(ObjectOf(y), "Error call InitAbs first");
    D->AbsInPlace();
    return IMatrix(D->Sum(true));
}

// ---- one-call forms ----

IMatrix TDistance::Euclid(const IMatrix& X, const IMatrix& Y) {
    TDistance model;
    model.InitEuclid(X);
    return model.EuclidDist(Y);
}

IMatrix TDistance::Mahalonobis(const IMatrix& X, const IMatrix& Y) {
    TDistance model;
    model.InitMahal(X, true);
    return model.MahalDist(Y);
}

IMatrix TDistance::L1(const IMatrix& x, const IMatrix& y) {
    return L1(x, y, kL1MaxIter, kL1RelTol, kL1Beta);
}

IMatrix TDistance::L1(const IMatrix& x, const IMatrix& y, int32_t maxIter, double relTol,
                      double beta) {
    TDistance model;
    model.InitL1Dist(x, maxIter, relTol, beta);
    return model.L1Dist(y);
}

IMatrix TDistance::L1Reg(const IMatrix& x, const IMatrix& y) {
    return L1Reg(x, y, kL1MaxIter, kL1RelTol, kL1RegTau);
}

IMatrix TDistance::L1Reg(const IMatrix& x, const IMatrix& y, int32_t maxIter, double relTol,
                         double tau) {
    TDistance model;
    // The fit takes tau second while this function takes it last; int and double convert silently,
    // so a mixed-up order would still compile.
    model.InitL1DistReg(x, tau, maxIter, relTol);
    return model.L1Dist(y);
}

// ---- persistence ----

std::string TDistance::ClassIdentifier() const {
    return "Distance";
}

void TDistance::DefineProps() {
    // R and Rx are written as a pair, as OnLoadFinished demands. The pass count is not stored.
    if (fR) {
        AddObjectProperty("R", *fR);
        AddIntProperty("Rx", fRx);
    }
    if (fMean) AddObjectProperty("DistMean", *fMean);
}

TPersistPropType TDistance::PropTypeOfName(const std::string& Name) const {
    if (SameText(Name, "R") || SameText(Name, "DistMean")) return pkObject;
    if (SameText(Name, "Rx")) return pkInteger;
    return TMatrixClass::PropTypeOfName(Name);
}

void TDistance::OnLoadIntProperty(const std::string& Name, int32_t Value) {
    if (!SameText(Name, "Rx")) return TMatrixClass::OnLoadIntProperty(Name, Value);
    fRx = Value;
    // Records that Rx was present, which its value alone cannot tell, since 0 is also the unfitted
    // default.
    fRxLoaded = true;
}

bool TDistance::OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) {
    const bool isR = SameText(Name, "R");
    if (!isR && !SameText(Name, "DistMean")) return TMatrixClass::OnLoadObject(Name, Obj);
    // The cast yields null both for an object of another class and for a null Obj, so both raise
    // the format error.
    auto* m = dynamic_cast<TDoubleMatrix*>(Obj);
    if (m == nullptr)
        throw EPersistenceFormatError("Distance property \"" + Name + "\" is not a matrix");
    (isR ? fR : fMean) = IMatrix(m);
    return true;
}

void TDistance::OnLoadFinished() {
    const auto fail = [](const char* what) {
        throw EPersistenceFormatError(std::string("stored distance: ") + what);
    };
    if (fMean && fMean->Height() != 1) fail("\"DistMean\" is not a row");
    if (bool(fR) != fRxLoaded) fail("\"R\" and \"Rx\" must come together");
    // MahalDist multiplies the centred rows by fRᵀ, which needs equal widths. The check applies
    // only when both matrices were loaded.
    if (fR && fMean && fR->Width() != fMean->Width())
        fail("\"R\" does not have the width of \"DistMean\"");
}

} // namespace voralin
