// Uses the installed library the way an application would.
#include <cstdio>

#include "voralin/core/Version.h"
#include "voralin/matrix/Matrix.h"

int main() {
    using namespace voralin;
    IMatrix a(new TDoubleMatrix({1, 2, 3, 4}, 2, 2));
    IMatrix b(new TDoubleMatrix({5, 6, 7, 8}, 2, 2));
    IMatrix c(a->Mult(b));
    // GetItems takes the column first, then the row: (1, 0) is row 0 times column 1, 1*6 + 2*8 =
    // 22. A wrong product makes the exit code 1.
    const bool ok = c->Width() == 2 && c->Height() == 2 && c->GetItems(0, 0) == 19 &&
                    c->GetItems(1, 0) == 22 && c->GetItems(0, 1) == 43 && c->GetItems(1, 1) == 50;
    std::printf("voralin %s consumer: %s\n", Version(), ok ? "ok" : "wrong product");
    return ok ? 0 : 1;
}
