/*
 * Checks the in-place plane rotation updates against a dense reference that multiplies by explicit
 * rotation matrices. Each comparison stores random matrices in guarded blocks, runs the routine on
 * them, loads the blocks back and bounds the largest difference from the reference product, while
 * the guards must stay intact. VT is rotated from the left and U from the right, with separate
 * angles in the comparisons, so mixing up the two would show. Dense elements are addressed by
 * column, then row.
 */
#include "voralin/linalg/MatrixRotations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/DecompCases.h"
#include "support/DenseRef.h"
#include "support/GuardedBlock.h"

namespace voralin::testing {
namespace {

const TGuardedLayout kLayout{-1234.0};

// The plane rotation of rows (or columns) j and j + 1 as a matrix: G^T ... so that
// VT := G VT and U := U G^T reproduce x' = c x + s y, y' = c y - s x.
TDense RotationMatrix(int32_t n, int32_t j, double c, double s) {
    TDense G = Eye(n);
    G(j, j) = c;
    G(j + 1, j) = s;
    G(j, j + 1) = -s;
    G(j + 1, j + 1) = c;
    return G;
}

// Entry j turns rows or columns j and j + 1, so a matrix with mm of them takes mm - 1 entries.
struct TSequence {
    std::vector<double> c, s;
};

TSequence MakeSequence(int32_t count, uint64_t seed) {
    const TDense angles = Random(1, count, seed);
    TSequence q;
    for (int32_t j = 0; j < count; ++j) {
        q.c.push_back(std::cos(3 * angles(0, j)));
        q.s.push_back(std::sin(3 * angles(0, j)));
    }
    // The identity rotation must be skipped (and change nothing) too.
    if (count > 1) {
        q.c[1] = 1.0;
        q.s[1] = 0.0;
    }
    return q;
}

TEST(MatrixRotateUpd, SequencesEqualTheProductOfSingleRotations) {
    const int32_t mm = 6, ncvt = 5, nru = 7;
    const TSequence qv = MakeSequence(mm - 1, 1), qu = MakeSequence(mm - 1, 2);
    ForEachFamily([&] {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(forward ? "forward" : "backward");
            const TDense vt0 = Random(ncvt, mm, 3), u0 = Random(mm, nru, 4);
            TGuardedBlock VT(ncvt, mm, kLayout), U(mm, nru, kLayout);
            Store(VT, vt0);
            Store(U, u0);
            (forward ? MatrixRotateUpdF : MatrixRotateUpdB)(
                U.Start(), U.LineWidth(), VT.Start(), VT.LineWidth(), mm, nru, ncvt, qv.c.data(),
                qv.s.data(), qu.c.data(), qu.s.data());
            EXPECT_TRUE(VT.GuardsIntact() && U.GuardsIntact());
            TDense vt = vt0, u = u0;
            for (int32_t k = 0; k < mm - 1; ++k) {
                // Neighbouring rotations share a row, so their order matters: with mm = 6 the
                // forward run applies j = 0, 1, 2, 3, 4 and the backward run 4, 3, 2, 1, 0.
                const int32_t j = forward ? k : mm - 2 - k;
                vt = Mul(RotationMatrix(mm, j, qv.c[j], qv.s[j]), vt);
                u = Mul(u, Transposed(RotationMatrix(mm, j, qu.c[j], qu.s[j])));
            }
            EXPECT_LE(MaxAbsDiff(Load(VT, ncvt, mm), vt), 8 * kEps);
            EXPECT_LE(MaxAbsDiff(Load(U, mm, nru), u), 8 * kEps);
        }
    });
}

TEST(MatrixRotateUpd, CountsOfZeroLeaveTheirMatrixAlone) {
    const TSequence q = MakeSequence(3, 5);
    TGuardedBlock VT(4, 4, kLayout), U(4, 4, kLayout);
    VT.Fill(2.0);
    U.Fill(3.0);
    MatrixRotateUpdF(U.Start(), U.LineWidth(), VT.Start(), VT.LineWidth(), 4, 0, 0, q.c.data(),
                     q.s.data(), q.c.data(), q.s.data());
    MatrixRotateUpdB(U.Start(), U.LineWidth(), VT.Start(), VT.LineWidth(), 4, 0, 0, q.c.data(),
                     q.s.data(), q.c.data(), q.s.data());
    // If a zero count were ignored, a pair of 2.0 in VT would become 0.6 * 2 + 0.8 * 2 = 2.8 and
    // 0.6 * 2 - 0.8 * 2 = -0.4, which the comparison with the fill value catches.
    MatrixRotate(U.Start(), U.LineWidth(), VT.Start(), VT.LineWidth(), 2, 0, 0, 0.6, 0.8, 0.6, 0.8);
    EXPECT_EQ(VT.Values(), std::vector<double>(16, 2.0));
    EXPECT_EQ(U.Values(), std::vector<double>(16, 3.0));
}

TEST(MatrixRotate, RotatesRowsOfVTAndColumnsOfU) {
    const TDense vt0 = Random(3, 4, 6), u0 = Random(4, 5, 7);
    TGuardedBlock VT(3, 4, kLayout), U(4, 5, kLayout);
    Store(VT, vt0);
    Store(U, u0);
    const double cosl = 0.6, sinl = -0.8, cosr = std::cos(1.0), sinr = std::sin(1.0);
    // Index 2 selects the pair 1 and 2, hence j = 1 in the reference. The angles for U come first
    // here, whereas the sequence updates take those for VT first.
    MatrixRotate(U.Start(), U.LineWidth(), VT.Start(), VT.LineWidth(), 2, 5, 3, cosl, sinl, cosr,
                 sinr);
    EXPECT_TRUE(VT.GuardsIntact() && U.GuardsIntact());
    EXPECT_LE(MaxAbsDiff(Load(VT, 3, 4), Mul(RotationMatrix(4, 1, cosr, sinr), vt0)), 4 * kEps);
    EXPECT_LE(MaxAbsDiff(Load(U, 4, 5), Mul(u0, Transposed(RotationMatrix(4, 1, cosl, sinl)))),
              4 * kEps);
}

} // namespace
} // namespace voralin::testing
