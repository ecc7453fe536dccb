// QR, SVD, least squares and PCA on a small problem, each checked by its residual.
// Sizes are width x height: a matrix with 3 columns and 8 rows is 3 x 8.
#include <cmath>
#include <cstdio>

#include "voralin/analysis/PCA.h"
#include "voralin/matrix/Matrix.h"

using namespace voralin;

// Largest |a - b| over two matrices of the same size.
static double MaxDiff(const IMatrix& a, const IMatrix& b) {
    double d = 0;
    for (int32_t y = 0; y < a->Height(); ++y)
        for (int32_t x = 0; x < a->Width(); ++x)
            d = std::fmax(d, std::fabs(a->GetItems(x, y) - b->GetItems(x, y)));
    return d;
}

int main() {
    // A tall system: fit y = c0 + c1 t + c2 t^2 through 8 samples of 1 + 2t - 0.5t^2.
    const int32_t n = 8;
    IMatrix A(new TDoubleMatrix(3, n));
    IMatrix b(new TDoubleMatrix(1, n));
    for (int32_t i = 0; i < n; ++i) {
        const double t = i * 0.5;
        A->SetItems(0, i, 1.0);
        A->SetItems(1, i, t);
        A->SetItems(2, i, t * t);
        b->SetItems(0, i, 1.0 + 2.0 * t - 0.5 * t * t);
    }

    // QR with explicit factors: A = Q R, Q with orthonormal columns.
    IMatrix Q, R;
    if (A->QRFull(Q, R) != qrOK) return 1;
    IMatrix QR(Q->Mult(R));
    IMatrix QtQ(Q->MultT1(Q));
    IMatrix eye(TDoubleMatrix::CreateEye(QtQ->Width()));
    const double qrResidual = MaxDiff(QR, A), orthogonality = MaxDiff(QtQ, eye);
    std::printf("QR:            |A - QR| = %.2e, |Q'Q - I| = %.2e\n", qrResidual, orthogonality);

    // Least squares through QR: the coefficients come back exactly (the data has no noise).
    IMatrix coeffs;
    if (A->SolveLeastSquares(coeffs, b) != qrOK) return 1;
    IMatrix fit(A->Mult(coeffs));
    const double lsResidual = MaxDiff(fit, b);
    std::printf("least squares: c = (%.6f, %.6f, %.6f), |A c - b| = %.2e\n", coeffs->GetItems(0, 0),
                coeffs->GetItems(0, 1), coeffs->GetItems(0, 2), lsResidual);

    // Thin SVD: A = U diag(W) V, singular values descending.
    IMatrix U, V, W;
    if (A->SVD(U, V, W) != srOk) return 1;
    IMatrix UW(U->Mult(W));
    IMatrix USV(UW->Mult(V));
    const double svdResidual = MaxDiff(USV, A);
    std::printf("SVD:           w = (%.4f, %.4f, %.4f), |A - U W V| = %.2e\n", W->GetItems(0, 0),
                W->GetItems(1, 1), W->GetItems(2, 2), svdResidual);

    // PCA of the samples as 2-D examples (t, y), one example per column: keep both components,
    // project every example and reconstruct it.
    IMatrix examples(new TDoubleMatrix(n, 2));
    for (int32_t i = 0; i < n; ++i) {
        examples->SetItems(i, 0, A->GetItems(1, i));
        examples->SetItems(i, 1, b->GetItems(0, i));
    }
    TMatrixPCA pca({pcaEigVals});
    if (!pca.PCA(examples, 2, false)) return 1;
    double pcaResidual = 0;
    for (int32_t i = 0; i < n; ++i) {
        examples->SetSubMatrix(i, 0, 1, 2);
        IMatrix example(examples->Clone());
        IMatrix features(pca.ProjectToFeatureSpace(example));
        IMatrix back(pca.Reconstruct(features));
        pcaResidual = std::fmax(pcaResidual, MaxDiff(back, example));
    }
    examples->UseFullMatrix();
    std::printf("PCA:           variances = (%.4f, %.4f), |reconstruct(project(x)) - x| = %.2e\n",
                pca.EigVals().GetItems(0, 0), pca.EigVals().GetItems(0, 1), pcaResidual);

    const double tol = 1e-12;
    const bool ok = qrResidual < tol && orthogonality < tol && lsResidual < tol &&
                    svdResidual < tol && pcaResidual < tol &&
                    std::fabs(coeffs->GetItems(0, 1) - 2.0) < tol;
    std::printf("%s\n", ok ? "all residuals small" : "residual too large");
    return ok ? 0 : 1;
}
