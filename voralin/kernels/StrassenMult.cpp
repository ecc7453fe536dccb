#include "voralin/kernels/StrassenMult.h"

#include <algorithm>
#include <new>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"

namespace voralin {

const TMatrixMultKernels GenericMatrixMultKernels{
    .MatrixAdd = &GenericMatrixAdd,
    .MatrixSub = &GenericMatrixSub,
    .MatrixCopy = &GenericMatrixCopy,
    .MatrixTranspose = &GenericMatrixTranspose,
    .MatrixMultT2Direct = &GenericMatrixMultT2Direct,
    .MatrixMtxVecMult = &GenericMatrixMtxVecMult,
    .TransposeAlign = 0,
};

namespace {

// Below the threshold: the family's direct product, or the plain generic one.
void SmallProduct(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                  const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                  int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    if (K.TransposeAlign > 0)
        DirectMatrixMult(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                         LineWidth1, LineWidth2);
    else
        GenericMatrixMultDirect(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                LineWidth1, LineWidth2);
}

} // namespace

void DirectMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                      const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                      int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                      double* mem) {
    if (!CheckMultArgs(msAB, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;

    if (width1 > 1 && width2 > 1) {
        // B^T gets rows padded to the family's vector width so the kernel's aligned members apply.
        const int32_t align = std::max(K.TransposeAlign, 1);
        const int32_t padded = CheckedMul(CheckedAdd(height2, align - 1) / align, align);
        const int32_t tLineWidth = CheckedMul(padded, 8);
        TMtxScratch own;
        double* bt = mem;
        if (!bt) {
            bt = own.Align(int64_t(width2) * tLineWidth);
            VORALIN_ASSERT(bt != nullptr, "Error could not reserve transpose memory");
        }
        K.MatrixTranspose(bt, tLineWidth, mt2, LineWidth2, width2, height2);
        K.MatrixMultT2Direct(dest, destLineWidth, mt1, bt, width1, height1, height2, width2,
                             LineWidth1, tLineWidth);
    } else if (width2 == 1) {
        // The kernel forms 1*(A*b) + 0*dest; clearing dest first keeps stale inf/NaN out.
        for (int32_t y = 0; y < height1; ++y)
            *RowAt(dest, destLineWidth, y) = 0.0;
        K.MatrixMtxVecMult(dest, destLineWidth, mt1, mt2, LineWidth1, LineWidth2, width1, height1,
                           1.0, 0.0);
    } else {
        GenericMatrixMultDirect(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                LineWidth1, LineWidth2);
    }
}

int64_t StrassenMultMemSize(const TMatrixMultKernels& K, int32_t width1, int32_t height1,
                            int32_t width2) {
    int64_t w1 = width1, h1 = height1, w2 = width2;
    int64_t m = std::min({h1, w1, w2});
    int64_t total = 0;
    // Per level: the quarter scratch S and T plus room for everything below.
    while (m > kStrassenThreshold) {
        total += 8 * (h1 * std::max(w1, w2) + w1 * w2);
        w1 /= 2;
        h1 /= 2;
        w2 /= 2;
        m /= 2;
    }
    // The base case's transposed copy of B (lines of at least 32 elements).
    if (K.TransposeAlign > 0) total += 8 * std::max<int64_t>(w1 * w2, 1024);
    return total;
}

void StrassenMatrixMultStep(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                            const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                            int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                            double* mem) {
    if (width1 <= kStrassenThreshold || height1 <= kStrassenThreshold ||
        width2 <= kStrassenThreshold) {
        if (K.TransposeAlign > 0) {
            const int32_t tLineWidth = CheckedMul(std::max(height2, kStrassenThreshold), 8);
            K.MatrixTranspose(mem, tLineWidth, mt2, LineWidth2, width2, height2);
            K.MatrixMultT2Direct(dest, destLineWidth, mt1, mem, width1, height1, height2, width2,
                                 LineWidth1, tLineWidth);
        } else {
            GenericMatrixMultDirect(dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                                    LineWidth1, LineWidth2);
        }
        return;
    }

    // Quarters: A is v rows x m columns, B m x t, C v x t. An odd last row/column is left out
    // here and fixed up below.
    const int32_t v = height1 / 2;
    const int32_t m = width1 / 2;
    const int32_t t = width2 / 2;

    const double* A11 = mt1;
    const double* A12 = mt1 + m;
    const double* A21 = RowAt(mt1, LineWidth1, v);
    const double* A22 = A21 + m;
    const double* B11 = mt2;
    const double* B12 = mt2 + t;
    const double* B21 = RowAt(mt2, LineWidth2, m);
    const double* B22 = B21 + t;
    double* C11 = dest;
    double* C12 = dest + t;
    double* C21 = RowAt(dest, destLineWidth, v);
    double* C22 = C21 + t;

    // S holds an A-shaped sum (line width m) or a v x t product (line width t); T a B-shaped sum.
    double* S = mem;
    double* T = S + int64_t(v) * std::max(m, t);
    double* deeper = T + int64_t(m) * t;
    const int32_t sA = m * 8;
    const int32_t sC = t * 8;
    const int32_t tw = t * 8;
    const int32_t dw = destLineWidth;

    auto product = [&](double* c, int32_t cw, const double* a, int32_t aw, const double* b,
                       int32_t bw) {
        StrassenMatrixMultStep(K, c, cw, a, b, m, v, t, m, aw, bw, deeper);
    };

    // Winograd's form: 7 products, 15 additions, in an order that needs only S and T.
    K.MatrixSub(S, sA, A11, A21, m, v, LineWidth1, LineWidth1); // S3
    K.MatrixSub(T, tw, B22, B12, t, m, LineWidth2, LineWidth2); // T3
    product(C21, dw, S, sA, T, tw);                             // P7
    K.MatrixAdd(S, sA, A21, A22, m, v, LineWidth1, LineWidth1); // S1
    K.MatrixSub(T, tw, B12, B11, t, m, LineWidth2, LineWidth2); // T1
    product(C22, dw, S, sA, T, tw);                             // P5
    K.MatrixSub(S, sA, S, A11, m, v, sA, LineWidth1);           // S2
    K.MatrixSub(T, tw, B22, T, t, m, LineWidth2, tw);           // T2
    product(C12, dw, S, sA, T, tw);                             // P6
    K.MatrixSub(S, sA, A12, S, m, v, LineWidth1, sA);           // S4
    product(C11, dw, S, sA, B22, LineWidth2);                   // P3
    product(S, sC, A11, LineWidth1, B11, LineWidth2);           // P1
    K.MatrixAdd(C12, dw, S, C12, t, v, sC, dw);                 // U2 = P1 + P6
    K.MatrixAdd(C21, dw, C12, C21, t, v, dw, dw);               // U3 = U2 + P7
    K.MatrixAdd(C12, dw, C12, C22, t, v, dw, dw);               // U4 = U2 + P5
    K.MatrixAdd(C22, dw, C21, C22, t, v, dw, dw);               // C22 = U3 + P5
    K.MatrixAdd(C12, dw, C12, C11, t, v, dw, dw);               // C12 = U4 + P3
    K.MatrixSub(T, tw, T, B21, t, m, tw, LineWidth2);           // T4
    product(C11, dw, A22, LineWidth1, T, tw);                   // P4
    K.MatrixSub(C21, dw, C21, C11, t, v, dw, dw);               // C21 = U3 - P4
    product(C11, dw, A12, LineWidth1, B21, LineWidth2);         // P2
    K.MatrixAdd(C11, dw, S, C11, t, v, sC, dw);                 // C11 = P1 + P2

    // Odd sizes: the recursion covered rows < 2v, columns < 2t with inner length 2m.
    const int32_t inner = 2 * m;
    if (width2 & 1)
        GenericMatrixMultDirect(dest + (width2 - 1), dw, mt1, mt2 + (width2 - 1), inner, 2 * v, 1,
                                inner, LineWidth1, LineWidth2);
    if (height1 & 1)
        GenericMatrixMultDirect(RowAt(dest, dw, height1 - 1), dw,
                                RowAt(mt1, LineWidth1, height1 - 1), mt2, inner, 1, width2, inner,
                                LineWidth1, LineWidth2);
    if (width1 & 1)
        GenericMatrixRank1Update(dest, dw, width2, height1, mt1 + (width1 - 1),
                                 RowAt(mt2, LineWidth2, width1 - 1), LineWidth1, 8, 1.0);
}

void StrassenMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                        const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                        int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    if (width1 <= kStrassenThreshold || height1 <= kStrassenThreshold) {
        SmallProduct(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2, LineWidth1,
                     LineWidth2);
        return;
    }
    if (!CheckMultArgs(msAB, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;

    const int64_t bytes = StrassenMultMemSize(K, width1, height1, width2);
    TMtxScratch own;
    double* mem = nullptr;
    if (bytes > 0) {
        mem = own.Align(bytes);
        if (!mem) throw std::bad_alloc();
    }
    StrassenMatrixMultStep(K, dest, destLineWidth, mt1, mt2, width1, height1, width2, height2,
                           LineWidth1, LineWidth2, mem);
}

} // namespace voralin
