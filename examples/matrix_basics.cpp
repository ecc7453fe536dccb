// Matrices through handles: creation, a window onto part of a matrix, element-wise work,
// reductions and products. Each IMatrix releases its matrix when the last handle goes.
#include <cmath>
#include <cstdio>

#include "voralin/matrix/Matrix.h"

using namespace voralin;

static void Print(const char* title, const IMatrix& m) {
    std::printf("%s (%d x %d)\n", title, m->Width(), m->Height());
    for (int32_t y = 0; y < m->Height(); ++y) {
        for (int32_t x = 0; x < m->Width(); ++x)
            std::printf(" %8.3f", m->GetItems(x, y));
        std::printf("\n");
    }
}

int main() {
    // 3 columns, 2 rows, given row by row.
    IMatrix a(new TDoubleMatrix({1, 2, 3, 4, 5, 6}, 3, 2));
    IMatrix b(new TDoubleMatrix({1, 0, 0, 1, 1, 1}, 2, 3));
    Print("A", a);

    // Products return new matrices owned by the caller: wrap them in a handle at once.
    IMatrix ab(a->Mult(b));
    IMatrix abt(a->MultT2(a)); // A * A^T, 2 x 2
    Print("A * B", ab);
    Print("A * A^T", abt);

    // Element-wise and scalar operations; the InPlace forms change the matrix itself.
    IMatrix scaled(a->ScaleAndAdd(1.0, 0.5)); // x * 0.5 + 1
    scaled->SQRTInPlace();
    Print("sqrt(A / 2 + 1)", scaled);
    // Any function of an element, here a lambda with a capture.
    const double cap = 4.0;
    IMatrix clipped(a->ElementwiseFunc([cap](double& v) { v = v > cap ? cap : v; }));
    Print("min(A, 4)", clipped);

    // Reductions: one value per column (RowWise false) or per row (true).
    IMatrix colMeans(a->Mean(false));
    IMatrix rowSums(a->Sum(true));
    Print("column means", colMeans);
    Print("row sums", rowSums);

    // A window: the operations see only the 2 x 2 block starting at column 1.
    a->SetSubMatrix(1, 0, 2, 2);
    IMatrix window(a->Clone());
    a->UseFullMatrix();
    Print("window (1, 0, 2 x 2)", window);

    // Check the results against values worked out by hand.
    const bool ok = ab->GetItems(0, 0) == 4 && ab->GetItems(1, 1) == 11 &&
                    abt->GetItems(1, 0) == 32 && colMeans->GetItems(2, 0) == 4.5 &&
                    rowSums->GetItems(0, 1) == 15 && window->GetItems(0, 1) == 5 &&
                    clipped->GetItems(2, 1) == 4 && clipped->GetItems(2, 0) == 3 &&
                    std::fabs(scaled->GetItems(0, 0) - std::sqrt(1.5)) < 1e-15 &&
                    std::fabs(a->ElementwiseNorm2(true) - std::sqrt(91.0)) < 1e-12;
    std::printf("%s\n", ok ? "all results as expected" : "unexpected result");
    return ok ? 0 : 1;
}
