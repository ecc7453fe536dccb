// Uses the installed library the way an application would.
#include <cstdio>

#include "voralin/kernels/MatrixASMStubSwitch.h"

int main() {
    double a[4] = {1, 2, 3, 4};
    double b[4] = {5, 6, 7, 8};
    double c[4] = {};
    voralin::MatrixMult(c, 16, a, b, 2, 2, 2, 2, 16, 16);
    const bool ok = c[0] == 19 && c[1] == 22 && c[2] == 43 && c[3] == 50;
    std::printf("voralin consumer: %s\n", ok ? "ok" : "wrong product");
    return ok ? 0 : 1;
}
