/*
 * Multiplies strided matrices of doubles block by block, as A*B, At*B or A*Bt, and copies, adds or
 * subtracts the result into dest. The public functions check the arguments, settle a block size
 * and call one Run function per variant, with a kernel set or with null for the generic bodies.
 * That function sets up scratch and hands ForEachResultBlock a lambda, which sums the inner block
 * products in an accumulator before dest is touched. Finished blocks are written while later ones
 * still read the operands, so dest must not overlap them. The Strassen entry only forwards with
 * the generic kernels.
 */
#include "voralin/kernels/BlockedMult.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "voralin/core/MatrixExceptions.h"
#include "voralin/core/detail/StridedBlock.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"
#include "voralin/kernels/StrassenMult.h"

namespace voralin {

namespace {

// The mask bytes - 1 keeps the low address bits, so bytes must be a power of two: with 32 the mask
// is 31, and an address ending in 0x10 leaves 16, hence not aligned.
bool IsAligned(const void* p, uintptr_t bytes) {
    return (reinterpret_cast<uintptr_t>(p) & (bytes - 1)) == 0;
}

// Four bs x bs blocks, line width bs * 8: 0 accumulator, 1 block product, 2 and 3 operand copies.
// Caller scratch is used as given; own scratch lives as long as this object.
class TBlockScratch {
public:
    // The line width is in bytes, 1024 for bs = 128, and stays the same for the smaller blocks at
    // the edges. Caller scratch must hold BlockMultMemSize(bs) bytes, since the four blocks are
    // laid out in it one behind the other.
    TBlockScratch(double* mem, int32_t bs)
        : fBlockDoubles(int64_t(bs) * bs), fLineWidth(CheckedMul(bs, 8)), fBase(mem) {
        if (!fBase) {
            // This runs before the first block is computed, so a failed allocation leaves dest
            // unchanged.
            fBase = fOwn.Align(BlockMultMemSize(bs));
            if (!fBase) throw std::bad_alloc();
        }
    }

    // The offset counts doubles, not bytes: with bs = 128 a block has 16384 doubles and block 3
    // starts at double 49152.
    double* Block(int k) const { return fBase + k * fBlockDoubles; }
    int32_t LineWidth() const { return fLineWidth; }

private:
    int64_t fBlockDoubles;
    int32_t fLineWidth;
    double* fBase;
    TMtxScratch fOwn;
};

// All-zero bytes read as 0.0 in an IEEE double, so a byte fill is enough to clear the accumulator.
void ByteZero(void* p, int64_t NumBytes) {
    std::memset(p, 0, size_t(NumBytes));
}

// How the accumulator is stored: the kernel set's members or the generic bodies.
struct TStoreOps {
    TMatrixCopyFunc Copy;
    TMatrixAddSubFunc Add;
    TMatrixAddSubFunc Sub;
};

// The choice depends on K alone, not on the block size: with a kernel set, even edge blocks too
// small for its product members are stored through its copy, add and subtract.
TStoreOps StoreOps(const TMatrixMultKernels* K) {
    if (K) return {K->MatrixCopy, K->MatrixAdd, K->MatrixSub};
    return {&GenericMatrixCopy, &GenericMatrixAdd, &GenericMatrixSub};
}

// The loop every variant shares: for each result block (rows x cols, in bs steps) clear the
// accumulator, let addBlockProduct add the product of each inner block pair to it, then store.
template <class TAddBlockProduct>
void ForEachResultBlock(double* dest, int32_t destLineWidth, int32_t rows, int32_t cols,
                        int32_t inner, int32_t bs, TMatrixMultDestOperation op,
                        const TBlockScratch& s, const TStoreOps& ops,
                        TAddBlockProduct&& addBlockProduct) {
    double* acc = s.Block(0);
    const int32_t lw = s.LineWidth();
    for (int32_t r = 0; r < rows;) {
        // The last block takes what is left: 300 rows with bs = 128 give heights 128, 128 and 44.
        // Columns and the inner dimension are cut the same way.
        const int32_t rh = std::min(bs, rows - r);
        for (int32_t c = 0; c < cols;) {
            const int32_t cw = std::min(bs, cols - c);
            // Clears rh whole scratch lines, including the part right of cw. It has to happen for
            // each result block, because the accumulator still holds the sum of the one before.
            ByteZero(acc, int64_t(rh) * lw);
            for (int32_t i = 0; i < inner;) {
                const int32_t iw = std::min(bs, inner - i);
                addBlockProduct(r, c, i, rh, cw, iw);
                i += iw;
            }
            // Only here is dest accessed, once per result block and after all inner products are
            // summed, so doAdd and doSub apply the complete sum exactly once.
            double* d = RowAt(dest, destLineWidth, r) + c;
            switch (op) {
            case doNone:
                ops.Copy(d, destLineWidth, acc, lw, cw, rh);
                break;
            case doAdd:
                // dest is both the target and the first operand, so the add and subtract members
                // must work in place.
                ops.Add(d, destLineWidth, d, acc, cw, rh, destLineWidth, lw);
                break;
            case doSub:
                // The operand order matters: the accumulator is taken from dest, not the other way
                // round.
                ops.Sub(d, destLineWidth, d, acc, cw, rh, destLineWidth, lw);
                break;
            }
            c += cw;
        }
        r += rh;
    }
}

// With a kernel set K, blocks of at least 4 x 4 run on its transpose, copy and A*Bt members;
// otherwise (and in the generic build, K null, always) the generic bodies do the work.

void RunAB(const TMatrixMultKernels* K, double* dest, int32_t destLineWidth, const double* mt1,
           const double* mt2, int32_t width1, int32_t height1, int32_t width2, int32_t LineWidth1,
           int32_t LineWidth2, int32_t bs, TMatrixMultDestOperation op, double* mem) {
    // One scratch area serves all blocks of the product; every inner step overwrites the product
    // and operand blocks, and only the accumulator carries values from step to step.
    const TBlockScratch s(mem, bs);
    const int32_t lw = s.LineWidth();
    double* acc = s.Block(0);
    double* prod = s.Block(1);
    const bool copyA = !IsAligned(dest, 32) || LineWidth1 % 32 != 0;
    ForEachResultBlock(
        dest, destLineWidth, height1, width2, width1, bs, op, s, StoreOps(K),
        [&](int32_t r, int32_t c, int32_t i, int32_t rh, int32_t cw, int32_t iw) {
            const double* a = RowAt(mt1, LineWidth1, r) + i; // rh x iw
            const double* b = RowAt(mt2, LineWidth2, i) + c; // iw x cw
            if (K) {
                // Tests the result block only, not iw. With height1 = 130 and bs = 128 the last
                // row of blocks has rh = 2 and takes the generic path below, while the blocks
                // above it use the kernels.
                if (cw >= 4 && rh >= 4) {
                    double* bt = s.Block(2);
                    // The kernel computes A*Bt, so B's iw x cw block is transposed first: bt has
                    // cw rows of iw values, and A times its transpose is the wanted product.
                    K->MatrixTranspose(bt, lw, b, LineWidth2, cw, iw);
                    if (copyA) {
                        // Block 2 already holds the transposed B, so the copy of A goes to block
                        // 3. From here on A's line width is lw instead of LineWidth1.
                        double* ac = s.Block(3);
                        K->MatrixCopy(ac, lw, a, LineWidth1, iw, rh);
                        K->MatrixMultT2Direct(prod, lw, ac, bt, iw, rh, iw, cw, lw, lw);
                    } else {
                        K->MatrixMultT2Direct(prod, lw, a, bt, iw, rh, iw, cw, LineWidth1, lw);
                    }
                    // The accumulator is target and first operand at once, which adds this inner
                    // step to the earlier ones.
                    K->MatrixAdd(acc, lw, acc, prod, cw, rh, lw, lw);
                    return;
                }
            }
            // Reads both operands in place with their own line widths; no transpose or copy is
            // needed.
            GenericMatrixMultDirect(prod, lw, a, b, iw, rh, cw, iw, LineWidth1, LineWidth2);
            GenericMatrixAdd(acc, lw, acc, prod, cw, rh, lw, lw);
        });
}

void RunT1(const TMatrixMultKernels* K, double* dest, int32_t destLineWidth, const double* mt1,
           const double* mt2, int32_t width1, int32_t height1, int32_t width2, int32_t LineWidth1,
           int32_t LineWidth2, int32_t bs, TMatrixMultDestOperation op, double* mem) {
    const TBlockScratch s(mem, bs);
    const int32_t lw = s.LineWidth();
    double* acc = s.Block(0);
    double* prod = s.Block(1);
    double* at = s.Block(2);
    // For At*B the result has width1 rows and width2 columns, and the sum runs over height1, the
    // row count that both operands share.
    ForEachResultBlock(dest, destLineWidth, width1, width2, height1, bs, op, s, StoreOps(K),
                       [&](int32_t r, int32_t c, int32_t i, int32_t rh, int32_t cw, int32_t iw) {
                           // Result row r is column r of A, so the inner index i picks the row and
                           // r the column.
                           const double* a =
                               RowAt(mt1, LineWidth1, i) + r; // iw x rh, used transposed
                           const double* b = RowAt(mt2, LineWidth2, i) + c; // iw x cw
                           if (K) {
                               if (cw >= 4 && rh >= 4) {
                                   double* bt = s.Block(3);
                                   // Both operands are transposed here: A because the product asks
                                   // for At, B because the kernel multiplies by the transpose of
                                   // its second operand. They need separate blocks, 2 and 3.
                                   K->MatrixTranspose(at, lw, a, LineWidth1, rh, iw);
                                   K->MatrixTranspose(bt, lw, b, LineWidth2, cw, iw);
                                   K->MatrixMultT2Direct(prod, lw, at, bt, iw, rh, iw, cw, lw, lw);
                                   K->MatrixAdd(acc, lw, acc, prod, cw, rh, lw, lw);
                                   return;
                               }
                           }
                           // Only A is transposed on this path, as the generic A*B body takes B as
                           // it lies.
                           GenericMatrixTranspose(at, lw, a, LineWidth1, rh, iw);
                           GenericMatrixMultDirect(prod, lw, at, b, iw, rh, cw, iw, lw, LineWidth2);
                           GenericMatrixAdd(acc, lw, acc, prod, cw, rh, lw, lw);
                       });
}

void RunT2(const TMatrixMultKernels* K, double* dest, int32_t destLineWidth, const double* mt1,
           const double* mt2, int32_t width1, int32_t height1, int32_t height2, int32_t LineWidth1,
           int32_t LineWidth2, int32_t bs, TMatrixMultDestOperation op, double* mem) {
    const TBlockScratch s(mem, bs);
    const int32_t lw = s.LineWidth();
    double* acc = s.Block(0);
    double* prod = s.Block(1);
    const bool copyA = !IsAligned(dest, 16) || LineWidth1 % 32 != 0;
    // For A*Bt the result has height1 rows and height2 columns, and the sum runs over width1, the
    // row length of both operands.
    ForEachResultBlock(
        dest, destLineWidth, height1, height2, width1, bs, op, s, StoreOps(K),
        [&](int32_t r, int32_t c, int32_t i, int32_t rh, int32_t cw, int32_t iw) {
            const double* a = RowAt(mt1, LineWidth1, r) + i; // rh x iw
            // Result column c is row c of B. The block already has the layout the A*Bt kernel
            // expects, so this variant transposes nothing.
            const double* b = RowAt(mt2, LineWidth2, c) + i; // cw x iw, B's rows in place
            if (K) {
                if (cw >= 4 && rh >= 4) {
                    if (copyA) {
                        double* ac = s.Block(2);
                        K->MatrixCopy(ac, lw, a, LineWidth1, iw, rh);
                        K->MatrixMultT2Direct(prod, lw, ac, b, iw, rh, iw, cw, lw, LineWidth2);
                    } else {
                        K->MatrixMultT2Direct(prod, lw, a, b, iw, rh, iw, cw, LineWidth1,
                                              LineWidth2);
                    }
                    K->MatrixAdd(acc, lw, acc, prod, cw, rh, lw, lw);
                    return;
                }
            }
            GenericMatrixMultT2Direct(prod, lw, a, b, iw, rh, iw, cw, LineWidth1, LineWidth2);
            GenericMatrixAdd(acc, lw, acc, prod, cw, rh, lw, lw);
        });
}

// Without caller scratch a narrow product gets blocks no larger than it needs.
int32_t TableBlockSize(int32_t width1, int32_t n, int32_t blockSize, const double* mem) {
    // Caller scratch keeps blockSize, because the rounded size can be the larger one: n = 90 with
    // blockSize = 100 gives 128, which would not fit memory sized for 100.
    if (width1 < blockSize && !mem) return BlockedMultInnerBlockSize(n, blockSize);
    return blockSize;
}

// Generic A*B with blockSize <= 0: the larger width halved until it is at most 256, then kept
// within [64, larger width].
int32_t GenericAutoBlockSize(int32_t width1, int32_t width2) {
    const int32_t widest = std::max(width1, width2);
    int32_t bs = widest;
    // Widths 1000 and 300 give 1000, 500, 250, so 250 is used. A widest of 100 stays 100; one of
    // 40 is raised to 64 and then cut back to 40, so a block is never wider than the wider matrix.
    while (bs > 256)
        bs /= 2;
    if (bs < 64) bs = 64;
    if (bs > widest) bs = widest;
    return bs;
}

} // namespace

int64_t BlockMultMemSize(int32_t blockSize) {
    int64_t bytes;
    // The square of a 32-bit size fits in 64 bits, but the factor 32 (four blocks of 8-byte
    // doubles) may not. A size of 128 needs 524288 bytes.
    if (__builtin_mul_overflow(int64_t(blockSize) * blockSize, int64_t(4 * 8), &bytes))
        throw EIntOverflow();
    return bytes;
}

// Finds the first power of two that reaches n or blockSize: n = 50 with blockSize = 128 gives 64,
// n = 1000 gives 128. Counting in 64 bits lets p pass 2^30 without overflow, and the result is
// capped to the int32_t range.
int32_t BlockedMultInnerBlockSize(int32_t n, int32_t blockSize) {
    int64_t p = 1;
    while (p < n && p < blockSize)
        p *= 2;
    return int32_t(std::min<int64_t>(p, std::numeric_limits<int32_t>::max()));
}

void BlockedMatrixMult(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                       const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                       int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                       int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    // A false result returns at once and leaves dest untouched, also for doNone; the block size is
    // not looked at in that case.
    if (!CheckMultArgs(msAB, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    const int32_t bs = TableBlockSize(width1, width1, blockSize, mem);
    RunAB(&K, dest, destLineWidth, mt1, mt2, width1, height1, width2, LineWidth1, LineWidth2, bs,
          op, mem);
}

void BlockedMatrixMultT1(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                         const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                         int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    if (!CheckMultArgs(msAtB, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    // The inner dimension of At*B is height1, so that is the size rounded up, although width1
    // decides whether the block shrinks. For width1 = 10, height1 = 40 and blockSize = 128 the
    // blocks become 64.
    const int32_t bs = TableBlockSize(width1, height1, blockSize, mem);
    RunT1(&K, dest, destLineWidth, mt1, mt2, width1, height1, width2, LineWidth1, LineWidth2, bs,
          op, mem);
}

void BlockedMatrixMultT2(const TMatrixMultKernels& K, double* dest, int32_t destLineWidth,
                         const double* mt1, const double* mt2, int32_t width1, int32_t height1,
                         int32_t width2, int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                         int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    if (!CheckMultArgs(msABt, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    const int32_t bs = TableBlockSize(width1, width1, blockSize, mem);
    RunT2(&K, dest, destLineWidth, mt1, mt2, width1, height1, height2, LineWidth1, LineWidth2, bs,
          op, mem);
}

void GenericBlockedMatrixMult(double* dest, int32_t destLineWidth, const double* mt1,
                              const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                              int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                              int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    if (!CheckMultArgs(msAB, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    // Zero or a negative size asks for an automatic one here, so there is no CheckMultBlockSize
    // call as in the other blocked functions.
    const int32_t bs = blockSize > 0 ? blockSize : GenericAutoBlockSize(width1, width2);
    RunAB(nullptr, dest, destLineWidth, mt1, mt2, width1, height1, width2, LineWidth1, LineWidth2,
          bs, op, mem);
}

void GenericBlockedMatrixMultT1(double* dest, int32_t destLineWidth, const double* mt1,
                                const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                                int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                                int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    if (!CheckMultArgs(msAtB, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    // The checked blockSize is used as it is, without the reduction for narrow products that the
    // kernel versions make.
    RunT1(nullptr, dest, destLineWidth, mt1, mt2, width1, height1, width2, LineWidth1, LineWidth2,
          blockSize, op, mem);
}

void GenericBlockedMatrixMultT2(double* dest, int32_t destLineWidth, const double* mt1,
                                const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                                int32_t height2, int32_t LineWidth1, int32_t LineWidth2,
                                int32_t blockSize, TMatrixMultDestOperation op, double* mem) {
    if (!CheckMultArgs(msABt, destLineWidth, width1, height1, width2, height2, LineWidth1,
                       LineWidth2))
        return;
    CheckMultBlockSize(blockSize);
    RunT2(nullptr, dest, destLineWidth, mt1, mt2, width1, height1, height2, LineWidth1, LineWidth2,
          blockSize, op, mem);
}

void GenericStrassenMatrixMult(double* dest, int32_t destLineWidth, const double* mt1,
                               const double* mt2, int32_t width1, int32_t height1, int32_t width2,
                               int32_t height2, int32_t LineWidth1, int32_t LineWidth2) {
    // Runs the same Strassen routine with the generic kernel table. It takes no block size,
    // scratch or store operation from the caller.
    StrassenMatrixMult(GenericMatrixMultKernels, dest, destLineWidth, mt1, mt2, width1, height1,
                       width2, height2, LineWidth1, LineWidth2);
}

} // namespace voralin
