// Every SIMD family against the generic one, entry by entry, on the same inputs: widths and
// heights on both sides of the vector widths, starts aligned, 8 bytes past alignment and as
// windows inside padded matrices. Entries whose family members keep the generic order must
// agree bit for bit; the others within n * eps of the sum of the magnitudes they add. A family
// the processor lacks (or that is not built) is skipped with a message.
//
// A new family joins by adding its TCPUInstrSet to kFamilies (and, where its members are not
// bit-exact, to the TExact rules below); the lane-order tests further down emulate the orders of
// SSE (lane pairs), AVX and FMA (four lanes). AVX-512 has its own order (packed products), held
// to the generic results within rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/GuardedBlock.h"
#include "voralin/core/MatrixExceptions.h"
#include "voralin/kernels/CPUFeatures.h"
#include "voralin/kernels/MatrixASMStubSwitch.h"
#include "voralin/kernels/SimpleMatrixOperations.h"

using namespace voralin;

namespace {

// The gap between 1.0 and the next double, 2^-52. The tolerances below are multiples of it.
constexpr double kEps = std::numeric_limits<double>::epsilon();
// kGuard and kSentinel differ from each other and lie outside every range the inputs are drawn
// from, so copying an input value over either of them is noticed.
constexpr double kGuard = -31415.9265;
constexpr double kSentinel = 27182.818;

// The generic set is left out because it is the reference; tests that also want to run it put it
// in front of this list themselves.
const TCPUInstrSet kFamilies[] = {isSSE, isAVX, isFMA, isAVX512};
// The families whose summation orders the lane-order tests below emulate.
const TCPUInstrSet kLaneOrderFamilies[] = {isSSE, isAVX, isFMA};

// The table of a family, or of the generic kernels; false when the family is not bound here.
bool TableOf(TCPUInstrSet set, TMathFunctionTable& table) {
    // Binding is global state: this asks for the family, looks at what was really bound, and
    // copies the table. The request may end in another family, as FMA does in AVX when the
    // processor has no FMA, so only the comparison with CurrentInstrSet tells whether it was
    // granted. The table is filled in either case and must not be taken for the family's when the
    // result is false.
    InitMathFunctions(set, false);
    const bool bound = CurrentInstrSet() == set;
    table = MathFunctions();
    // Puts the best family back, so that code calling through the global table after this does not
    // run on the family just examined.
    InitMathFunctions(BestInstrSet(), false);
    return bound;
}

// ---- operands ----

enum TLayout { lAligned, lPast8, lWindow, lPacked };
const TLayout kLayouts[] = {lAligned, lPast8, lWindow, lPacked};
// The enum value is the index into names, so a new layout needs its name at the same position.
const char* LayoutName(TLayout l) {
    const char* names[] = {"aligned", "8 past", "window", "packed"};
    return names[l];
}

// A block alone (aligned; 8 bytes past alignment with padded rows; packed rows 8 bytes past), or
// a window at (1, 1) inside an aligned parent with a spare column and row on every side. What
// surrounds the block inside the parent holds kSentinel, beyond the parent kGuard.
class TOperand {
public:
    // For a window the parent is three columns and two rows larger than the block. A 5 x 3 block
    // gets an 8 x 5 parent: column 0 and columns 6 and 7 are spare, as are rows 0 and 4. In the
    // other layouts the parent is the block itself and the offset is 0.
    TOperand(int32_t w, int32_t h, TLayout l)
        : fParent(l == lWindow ? w + 3 : w, l == lWindow ? h + 2 : h,
                  {.guard = kGuard,
                   .aligned = l == lAligned || l == lWindow,
                   .pad = l == lPacked ? 0 : 3}),
          fOffset(l == lWindow ? 1 : 0), fW(w), fH(h) {
        // Fills the whole parent, block included, so the spare cells are known before Fill
        // replaces the block's own values.
        fParent.Fill(kSentinel);
    }
    double* Start() { return &fParent(fOffset, fOffset); }
    // The distance between rows in bytes, taken from the parent, so for a window it also spans the
    // spare columns.
    int32_t LineWidth() const { return fParent.LineWidth(); }
    double& operator()(int32_t x, int32_t y) { return fParent(fOffset + x, fOffset + y); }
    // Calls f row by row with x running fastest. Random fills depend on this order: equal seeds
    // put equal numbers into equal cells.
    void Fill(const std::function<double(int32_t, int32_t)>& f) {
        for (int32_t y = 0; y < fH; ++y)
            for (int32_t x = 0; x < fW; ++x)
                (*this)(x, y) = f(x, y);
    }
    // Copies the block alone, row by row. Padding and spare cells are left to Intact.
    std::vector<double> Values() {
        std::vector<double> v;
        for (int32_t y = 0; y < fH; ++y)
            for (int32_t x = 0; x < fW; ++x)
                v.push_back((*this)(x, y));
        return v;
    }
    // Looks at the guards beyond the parent first, then at each parent cell outside the block.
    // Without a window the block covers the whole parent, so only the guards can reveal a stray
    // write.
    bool Intact() {
        if (!fParent.GuardsIntact()) return false;
        for (int32_t y = 0; y < fParent.Height(); ++y)
            for (int32_t x = 0; x < fParent.Width(); ++x) {
                const bool inside =
                    x >= fOffset && x < fOffset + fW && y >= fOffset && y < fOffset + fH;
                if (!inside && fParent(x, y) != kSentinel) return false;
            }
        return true;
    }

private:
    voralin::testing::TGuardedBlock fParent;
    int32_t fOffset, fW, fH;
};

// What one entry call produced: the output values, whether every operand kept its surroundings,
// and how many terms each output adds up (for the tolerance).
struct TRun {
    // Elements of the output operands, then those of the strided vectors, or a single returned
    // number. Two runs are compared index by index, so both must append in the same order.
    std::vector<double> out;
    bool intact = true;
    // Enters only the tolerance; entries that must match bit for bit can leave it at 1.
    int32_t terms = 1;
};

// Inputs of one call: seeded by the shape, so the generic and the family calls see the same
// values; absInputs takes magnitudes (run through the generic table they give, for sums, the sum
// of the magnitudes of the terms, which bounds the rounding).
class TInputs {
public:
    // The seed mixes width, height and layout but not absInputs, so the run on magnitudes draws
    // the same numbers and only drops their signs. A 2 x 3 block 8 bytes past alignment gets
    // 2000006 + 3027 + 1 = 2003034.
    TInputs(int32_t w, int32_t h, TLayout l, bool absInputs)
        : w(w), h(h), fLayout(l), fAbs(absInputs), fRng(1000003u * uint64_t(w) + 1009u * h + l) {}
    // Destinations get random contents too, the same for both tables, so an element that a family
    // forgets to write keeps its old number and differs from the generic result. The operand lives
    // behind a unique_ptr: the returned reference stays valid when later calls make fOps grow.
    TOperand& Make(int32_t width, int32_t height, double lo = -1.0, double hi = 1.0) {
        fOps.push_back(std::make_unique<TOperand>(width, height, fLayout));
        std::uniform_real_distribution<double> dist(lo, hi);
        fOps.back()->Fill([&](int32_t, int32_t) { return Value(dist(fRng)); });
        return *fOps.back();
    }
    // A strided vector of n values (inc bytes apart) with kSentinel between them.
    double* Vector(int32_t n, int32_t inc) {
        // The increment is in bytes, the step in doubles. For n = 3 and inc = 24 the step is 3 and
        // the buffer has 10 elements: values at 0, 3 and 6, kSentinel in the rest. Growing
        // fVectors moves the inner vectors without moving their buffers, so pointers handed out
        // earlier stay valid.
        const int32_t step = inc / 8;
        fVectors.emplace_back(size_t(n) * step + 1, kSentinel);
        std::uniform_real_distribution<double> dist(-1.0, 1.0);
        for (int32_t k = 0; k < n; ++k)
            fVectors.back()[size_t(k) * step] = Value(dist(fRng));
        return fVectors.back().data();
    }
    // Factors passed to a kernel must lose their sign along with the data, or the run on
    // magnitudes would still cancel terms and give too small a bound.
    double Scalar(double v) const { return fAbs ? std::fabs(v) : v; }
    // Collects the outputs after the kernel has run. Intact is asked of every operand made,
    // sources included. The strided vectors are appended whole, inputs and gaps too, so a write to
    // a source vector or between its elements shows up as a difference from the generic run.
    TRun Result(std::initializer_list<TOperand*> outputs, int32_t terms) {
        TRun r;
        r.terms = terms;
        for (TOperand* o : outputs) {
            const std::vector<double> v = o->Values();
            r.out.insert(r.out.end(), v.begin(), v.end());
        }
        for (auto& o : fOps)
            r.intact = r.intact && o->Intact();
        for (auto& v : fVectors)
            r.out.insert(r.out.end(), v.begin(), v.end());
        return r;
    }
    // The shape of the test case; a runner may make operands of other sizes from it.
    const int32_t w, h;

private:
    double Value(double v) const { return fAbs ? std::fabs(v) : v; }
    TLayout fLayout;
    bool fAbs;
    std::mt19937_64 fRng;
    std::vector<std::unique_ptr<TOperand>> fOps;
    std::vector<std::vector<double>> fVectors;
};

// ---- the entries ----

// When a family must equal the generic result bit for bit.
enum TExact {
    eAlways,          // the same operations in the same order
    eUnlessFused,     // the same order, but FMA fuses multiply and add
    eNever,           // another summation order
    eRowWiseReshaped, // column-wise exact, except a packed column, which is summed as a row
};

// One row of the table below. run is a plain function pointer, so its lambda may not capture
// anything and has to take all it needs from the table and the inputs.
struct TEntryCase {
    const char* name;
    TExact exact;
    bool products; // also run at widths 64 and 65
    TRun (*run)(const TMathFunctionTable& t, TInputs& in);
};

// The range applies to the two sources only. Division narrows it to 0.5 up to 2, which keeps
// divisors away from zero and the quotients between 0.25 and 4.
TRun ElementWise(TInputs& in, TMatrixAddSubFunc f, double lo = -1.0, double hi = 1.0) {
    TOperand &a = in.Make(in.w, in.h, lo, hi), &b = in.Make(in.w, in.h, lo, hi),
             &d = in.Make(in.w, in.h);
    f(d.Start(), d.LineWidth(), a.Start(), b.Start(), in.w, in.h, a.LineWidth(), b.LineWidth());
    return in.Result({&d}, 1);
}

template <bool kRowWise>
TRun VecOp(TInputs& in, TMatrixAddVecFunc f, int32_t inc) {
    TOperand& a = in.Make(in.w, in.h);
    // A row-wise operation combines each row with the same w values, a column-wise one each column
    // with the same h values, so the vector's length follows the orientation.
    const double* v = in.Vector(kRowWise ? in.w : in.h, inc);
    f(a.Start(), a.LineWidth(), v, inc, in.w, in.h, kRowWise);
    return in.Result({&a}, 1);
}

// Only the lower limit can be chosen; the upper one stays 1. The kernel has a single operand,
// which is read and overwritten.
TRun InPlace(TInputs& in, const std::function<void(double*, int32_t)>& f, double lo = -1.0) {
    TOperand& a = in.Make(in.w, in.h, lo);
    f(a.Start(), a.LineWidth());
    return in.Result({&a}, 1);
}

// Reductions write a column (row-wise) or a row (column-wise) of results, two wide or high for
// the (mean, variance) pairs.
template <bool kRowWise, int kPerLine = 1>
TRun Reduce(TInputs& in, const std::function<void(double*, int32_t, TOperand&)>& f) {
    TOperand& src = in.Make(in.w, in.h);
    // With a 17 x 3 source, row-wise mean and variance fill a destination 2 wide and 3 high;
    // column-wise they fill one 17 wide and 2 high.
    TOperand& d = kRowWise ? in.Make(kPerLine, in.h) : in.Make(in.w, kPerLine);
    f(d.Start(), d.LineWidth(), src);
    // Each result adds up one line of the source, so the tolerance grows with the width for rows
    // and with the height for columns.
    return in.Result({&d}, kRowWise ? in.w : in.h);
}

template <bool kRowWise>
TRun Reduce2(TInputs& in, TMatrixReduceFunc f) {
    // Adapts the common signature of the sum and mean kernels to Reduce; the orientation is passed
    // on as the kernel's last argument.
    return Reduce<kRowWise>(in, [&](double* d, int32_t dlw, TOperand& s) {
        f(d, dlw, s.Start(), s.LineWidth(), in.w, in.h, kRowWise);
    });
}

template <bool kRowWise, int kPerLine>
TRun ReduceVar(TInputs& in, TMatrixVarFunc f, bool unbiased) {
    // As Reduce2, with the choice between the biased and the unbiased variance added.
    return Reduce<kRowWise, kPerLine>(in, [&](double* d, int32_t dlw, TOperand& s) {
        f(d, dlw, s.Start(), s.LineWidth(), in.w, in.h, kRowWise, unbiased);
    });
}

// A rows x k times B, k x cols, in the orientation the routine expects.
TRun AB(
    TInputs& in,
    const std::function<void(double*, int32_t, TOperand&, TOperand&, int32_t, int32_t, int32_t)>& f,
    bool aTransposed, bool bTransposed) {
    // Derives all three sizes of the product from one test shape. For w = 3 and h = 16 there are
    // 16 rows, an inner size of 3 and 19 / 2 + 1 = 10 columns, so a kernel that mixes up two of
    // the sizes gives itself away.
    const int32_t rows = in.h, k = in.w, cols = (in.w + in.h) / 2 + 1;
    // Make takes width before height. A plain A is k wide and rows high, a transposed one is
    // stored rows wide and k high; B follows the same rule with cols.
    TOperand& a = aTransposed ? in.Make(rows, k) : in.Make(k, rows);
    TOperand& b = bTransposed ? in.Make(k, cols) : in.Make(cols, k);
    TOperand& d = in.Make(cols, rows);
    f(d.Start(), d.LineWidth(), a, b, rows, k, cols);
    return in.Result({&d}, k);
}

template <bool kTransposed>
TRun MtxVec(TInputs& in, TMatrixMtxVecMultFunc f, int32_t inc) {
    TOperand& a = in.Make(in.w, in.h);
    // The transposed product runs over the columns of A, so its source has h values and its
    // destination w; without transposition it is the other way round.
    const double* v = in.Vector(kTransposed ? in.h : in.w, inc);
    // The destination is a vector with a gap after each value and starts with random contents,
    // since the kernel scales the old value by -0.5 and adds it in.
    double* d = in.Vector(kTransposed ? in.w : in.h, 16);
    f(d, 16, a.Start(), v, a.LineWidth(), inc, in.w, in.h, in.Scalar(0.75), in.Scalar(-0.5));
    // No operand is listed as output because Result appends the strided vectors by itself. The
    // extra term is the scaled old destination.
    return in.Result({}, (kTransposed ? in.h : in.w) + 1);
}

// Square triangular operands: w x w triangle, A of height h.
TRun Tria(TInputs& in, TMatrixTriaMultFunc f, bool t1) {
    const int32_t n = in.w;
    // For the transposed form A is stored h wide and n high, otherwise n wide and h high. The
    // destination is n wide and h high in both.
    TOperand& a = t1 ? in.Make(in.h, n) : in.Make(n, in.h);
    // The square is filled completely, diagonal and both halves, with random numbers. A family
    // that reads more of it than the generic kernel does therefore gets a different result.
    TOperand& b = in.Make(n, n);
    TOperand& d = t1 ? in.Make(n, in.h) : in.Make(n, in.h);
    if (t1)
        f(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(), b.Start(), b.LineWidth(), in.h, n, n,
          n);
    else
        f(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(), b.Start(), b.LineWidth(), n, in.h, n,
          n);
    // The sum over at most n elements gets one term more as allowance.
    return in.Result({&d}, n + 1);
}

TRun TriaInPlace(TInputs& in, TMatrixTriaMultInPlaceFunc f) {
    const int32_t n = in.w;
    // A is source and destination at once, so the two tables need separate inputs: the first call
    // has already overwritten its own.
    TOperand& a = in.Make(n, in.h);
    TOperand& b = in.Make(n, n);
    f(a.Start(), a.LineWidth(), b.Start(), b.LineWidth(), n, in.h, n, n);
    return in.Result({&a}, n + 1);
}

// Cosines and sines with an identity pair (1, 0) every third index.
TRun Rotate(TInputs& in, TMatrixRotatePairsFunc f, bool rows) {
    TOperand& a = in.Make(in.w, in.h);
    const int32_t n = rows ? in.h : in.w;
    // One element longer than the number of lines, so the arrays are never empty and no kernel
    // runs off their end by reading one pair too many.
    std::vector<double> c(size_t(n) + 1), s(size_t(n) + 1);
    for (int32_t i = 0; i <= n; ++i) {
        const double phi = 0.3 + 0.7 * i;
        // Index 1, 4, 7 and so on get the pair (1, 0); index 0 uses the angle 0.3 and index 2 the
        // angle 1.7. Both come from a formula, so every table sees the same rotations.
        c[i] = i % 3 == 1 ? 1.0 : std::cos(phi);
        s[i] = i % 3 == 1 ? 0.0 : std::sin(phi);
    }
    f(in.w, in.h, a.Start(), a.LineWidth(), c.data(), s.data());
    return in.Result({&a}, 1);
}

// Each row runs one table entry on prepared inputs. Tests refer to rows by index and build their
// names from name, which must stay unique once other characters have become underscores. The
// exactness in a row is a promise about the summation order; changing a kernel's order means
// changing it here as well.
const TEntryCase kEntries[] = {
    {"FillDoubles", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         // A 32-byte aligned start, as the callers provide.
         TOperand& a = in.Make(in.w, in.h);
         // Eight elements more than are filled. Finding a 32-byte boundary skips at most three of
         // them, so at least five stay behind the filled part. Their random contents are compared
         // with the generic run and expose a fill that goes too far.
         TOperand& dest = in.Make(in.w * in.h + 8, 1);
         double* start = dest.Start();
         while (reinterpret_cast<uintptr_t>(start) % 32 != 0)
             ++start;
         // The length is given in bytes and computed in 64 bits.
         t.FillDoubles(start, int64_t{in.w} * in.h * 8, a(0, 0));
         return in.Result({&dest}, 1);
     }},
    {"MatrixCopy", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &s = in.Make(in.w, in.h), &d = in.Make(in.w, in.h);
         t.MatrixCopy(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h);
         return in.Result({&d}, 1);
     }},
    {"MatrixAdd", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return ElementWise(in, t.MatrixAdd); }},
    {"MatrixSub", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return ElementWise(in, t.MatrixSub); }},
    {"MatrixElemMult", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return ElementWise(in, t.MatrixElemMult); }},
    {"MatrixElemDiv", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return ElementWise(in, t.MatrixElemDiv, 0.5, 2.0);
     }},
    {"MatrixScaledDiffMult", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &a = in.Make(in.w, in.h), &b = in.Make(in.w, in.h), &c = in.Make(in.w, in.h),
                  &d = in.Make(in.w, in.h);
         t.MatrixScaledDiffMult(d.Start(), d.LineWidth(), a.Start(), b.Start(), c.Start(), in.w,
                                in.h, a.LineWidth(), b.LineWidth(), c.LineWidth(), -0.37);
         return in.Result({&d}, 1);
     }},
    // In place over its first source, which is also the factor: the form the t-SNE weights take.
    {"MatrixScaledDiffMult in place", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &a = in.Make(in.w, in.h), &b = in.Make(in.w, in.h);
         // Destination, first source and third source are the same block. A kernel that stored a
         // result before reading all the sources for it would spoil its own input.
         t.MatrixScaledDiffMult(a.Start(), a.LineWidth(), a.Start(), b.Start(), a.Start(), in.w,
                                in.h, a.LineWidth(), b.LineWidth(), a.LineWidth(), 1.9);
         return in.Result({&a}, 1);
     }},
    {"MatrixSubT", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         // The second operand is subtracted transposed, so it is made h wide and w high.
         TOperand &a = in.Make(in.w, in.h), &b = in.Make(in.h, in.w);
         t.MatrixSubT(a.Start(), a.LineWidth(), b.Start(), b.LineWidth(), in.w, in.h);
         return in.Result({&a}, 1);
     }},
    {"MatrixAddVec row-wise", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return VecOp<true>(in, t.MatrixAddVec, 8); }},
    {"MatrixAddVec row-wise strided", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return VecOp<true>(in, t.MatrixAddVec, 24); }},
    {"MatrixAddVec column-wise", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return VecOp<false>(in, t.MatrixAddVec, 8); }},
    {"MatrixSubVec row-wise", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return VecOp<true>(in, t.MatrixSubVec, 8); }},
    {"MatrixSubVec column-wise strided", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) { return VecOp<false>(in, t.MatrixSubVec, 16); }},
    {"MatrixAddAndScale", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return InPlace(
             in, [&](double* p, int32_t lw) { t.MatrixAddAndScale(p, lw, in.w, in.h, 0.3, -1.7); });
     }},
    {"MatrixScaleAndAdd", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return InPlace(
             in, [&](double* p, int32_t lw) { t.MatrixScaleAndAdd(p, lw, in.w, in.h, 0.3, -1.7); });
     }},
    {"MatrixSQRT", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         // The lower limit 0 keeps negative numbers, and with them NaN results, out of the square
         // root.
         return InPlace(
             in, [&](double* p, int32_t lw) { t.MatrixSQRT(p, lw, in.w, in.h); }, 0.0);
     }},
    {"MatrixAbs", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return InPlace(in, [&](double* p, int32_t lw) { t.MatrixAbs(p, lw, in.w, in.h); });
     }},
    {"MatrixReciprocal", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return InPlace(in, [&](double* p, int32_t lw) { t.MatrixReciprocal(p, lw, in.w, in.h); });
     }},
    {"MatrixRowSwap", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         // Always two rows, whatever the test height; only the width varies the work.
         TOperand& a = in.Make(in.w, 2);
         t.MatrixRowSwap(&a(0, 0), &a(0, 1), in.w);
         return in.Result({&a}, 1);
     }},
    {"MatrixTranspose", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &s = in.Make(in.w, in.h), &d = in.Make(in.h, in.w);
         t.MatrixTranspose(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h);
         return in.Result({&d}, 1);
     }},
    {"MatrixTransposeInplace", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         // Transposing in place needs a square, so the height of the test case is ignored here
         // too.
         TOperand& a = in.Make(in.w, in.w);
         t.MatrixTransposeInplace(a.Start(), a.LineWidth(), in.w);
         return in.Result({&a}, 1);
     }},
    {"MatrixMax", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand& a = in.Make(in.w, in.h);
         // The result is a return value and not an operand, so the run starts without outputs and
         // the number is appended by hand.
         TRun r = in.Result({}, 1);
         r.out.push_back(t.MatrixMax(a.Start(), in.w, in.h, a.LineWidth()));
         return r;
     }},
    {"MatrixMin", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand& a = in.Make(in.w, in.h);
         TRun r = in.Result({}, 1);
         r.out.push_back(t.MatrixMin(a.Start(), in.w, in.h, a.LineWidth()));
         return r;
     }},
    {"MatrixElementwiseNorm2", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand& a = in.Make(in.w, in.h);
         // Every element of the block contributes one square to a single sum, hence w * h terms.
         TRun r = in.Result({}, in.w * in.h);
         r.out.push_back(t.MatrixElementwiseNorm2(a.Start(), a.LineWidth(), in.w, in.h, false));
         return r;
     }},
    {"MatrixSum row-wise", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) { return Reduce2<true>(in, t.MatrixSum); }},
    {"MatrixSum column-wise", eRowWiseReshaped, false,
     [](const TMathFunctionTable& t, TInputs& in) { return Reduce2<false>(in, t.MatrixSum); }},
    {"MatrixMean row-wise", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) { return Reduce2<true>(in, t.MatrixMean); }},
    {"MatrixMean column-wise", eRowWiseReshaped, false,
     [](const TMathFunctionTable& t, TInputs& in) { return Reduce2<false>(in, t.MatrixMean); }},
    {"MatrixVar row-wise unbiased", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return ReduceVar<true, 1>(in, t.MatrixVar, true);
     }},
    {"MatrixVar column-wise biased", eRowWiseReshaped, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return ReduceVar<false, 1>(in, t.MatrixVar, false);
     }},
    {"MatrixMeanVar row-wise", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return ReduceVar<true, 2>(in, t.MatrixMeanVar, true);
     }},
    {"MatrixMeanVar column-wise", eRowWiseReshaped, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return ReduceVar<false, 2>(in, t.MatrixMeanVar, true);
     }},
    {"MatrixNormalize row-wise", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         // Sources between 0.1 and 1 keep each line's norm clear of zero, so the division by it
         // stays well conditioned.
         TOperand &s = in.Make(in.w, in.h, 0.1, 1.0), &d = in.Make(in.w, in.h);
         t.MatrixNormalize(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h, true);
         return in.Result({&d}, in.w);
     }},
    {"MatrixNormalize column-wise", eRowWiseReshaped, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &s = in.Make(in.w, in.h, 0.1, 1.0), &d = in.Make(in.w, in.h);
         t.MatrixNormalize(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h, false);
         return in.Result({&d}, in.h);
     }},
    {"MatrixCumulativeSum row-wise", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         // Each partial sum is built on the one before it, which fixes the order of the additions
         // and allows a comparison of bits.
         TOperand &s = in.Make(in.w, in.h), &d = in.Make(in.w, in.h);
         t.MatrixCumulativeSum(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h,
                               true);
         return in.Result({&d}, 1);
     }},
    {"MatrixCumulativeSum column-wise", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &s = in.Make(in.w, in.h), &d = in.Make(in.w, in.h);
         t.MatrixCumulativeSum(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h,
                               false);
         return in.Result({&d}, 1);
     }},
    {"MatrixDiff row-wise", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &s = in.Make(in.w, in.h), &d = in.Make(in.w, in.h);
         t.MatrixDiff(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h, true);
         return in.Result({&d}, 1);
     }},
    {"MatrixDiff column-wise", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand &s = in.Make(in.w, in.h), &d = in.Make(in.w, in.h);
         t.MatrixDiff(d.Start(), d.LineWidth(), s.Start(), s.LineWidth(), in.w, in.h, false);
         return in.Result({&d}, 1);
     }},
    {"MatrixMultDirect", eNever, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return AB(
             in,
             [&](double* d, int32_t dlw, TOperand& a, TOperand& b, int32_t rows, int32_t k,
                 int32_t cols) {
                 // The sizes are passed as width and height of A, then width and height of B: k,
                 // rows, cols, k. The kernel requires the first and the last to agree.
                 t.MatrixMultDirect(d, dlw, a.Start(), b.Start(), k, rows, cols, k, a.LineWidth(),
                                    b.LineWidth());
             },
             false, false);
     }},
    {"MatrixMultT2Direct", eNever, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return AB(
             in,
             [&](double* d, int32_t dlw, TOperand& a, TOperand& b, int32_t rows, int32_t k,
                 int32_t cols) {
                 // B is stored transposed, so it is k wide and cols high, and the two widths must
                 // agree here.
                 t.MatrixMultT2Direct(d, dlw, a.Start(), b.Start(), k, rows, k, cols, a.LineWidth(),
                                      b.LineWidth());
             },
             false, true);
     }},
    {"BlockedMatrixMult", eNever, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return AB(
             in,
             [&](double* d, int32_t dlw, TOperand& a, TOperand& b, int32_t rows, int32_t k,
                 int32_t cols) {
                 // With a block size of 16, the test sizes 15, 16, 17 and 33 lie below one block,
                 // exactly on it, one past it and one past two blocks.
                 t.BlockedMatrixMult(d, dlw, a.Start(), b.Start(), k, rows, cols, k, a.LineWidth(),
                                     b.LineWidth(), 16, doNone, nullptr);
             },
             false, false);
     }},
    {"BlockedMatrixMultT1", eNever, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return AB(
             in,
             [&](double* d, int32_t dlw, TOperand& a, TOperand& b, int32_t rows, int32_t k,
                 int32_t cols) {
                 // Here A is the transposed operand and is passed as rows wide and k high, so the
                 // two heights are the sizes that must agree.
                 t.BlockedMatrixMultT1(d, dlw, a.Start(), b.Start(), rows, k, cols, k,
                                       a.LineWidth(), b.LineWidth(), 16, doNone, nullptr);
             },
             true, false);
     }},
    {"BlockedMatrixMultT2", eNever, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return AB(
             in,
             [&](double* d, int32_t dlw, TOperand& a, TOperand& b, int32_t rows, int32_t k,
                 int32_t cols) {
                 t.BlockedMatrixMultT2(d, dlw, a.Start(), b.Start(), k, rows, k, cols,
                                       a.LineWidth(), b.LineWidth(), 16, doNone, nullptr);
             },
             false, true);
     }},
    {"MatrixMtxVecMult", eNever, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return MtxVec<false>(in, t.MatrixMtxVecMult, 8);
     }},
    {"MatrixMtxVecMult strided", eNever, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return MtxVec<false>(in, t.MatrixMtxVecMult, 24);
     }},
    {"MatrixMtxVecMultT", eUnlessFused, true,
     [](const TMathFunctionTable& t, TInputs& in) {
         return MtxVec<true>(in, t.MatrixMtxVecMultT, 8);
     }},
    {"MatrixRank1Update", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         TOperand& a = in.Make(in.w, in.h);
         // x has one value per row and y one per column. Their increments differ, 16 and 8 bytes,
         // so a kernel that swaps them reads sentinels.
         const double* x = in.Vector(in.h, 16);
         const double* y = in.Vector(in.w, 8);
         t.MatrixRank1Update(a.Start(), a.LineWidth(), in.w, in.h, x, y, 16, 8, -0.75);
         return in.Result({&a}, 1);
     }},
    {"MultT1UnitLowerTria", eUnlessFused, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return Tria(in, t.MultT1UnitLowerTria, true);
     }},
    {"MultUnitUpperTriaT2", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return Tria(in, t.MultUnitUpperTriaT2, false);
     }},
    {"MultInPlaceUpperTriaT2", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return TriaInPlace(in, t.MultInPlaceUpperTriaT2);
     }},
    {"MultInPlaceUnitLowerTriaT2", eNever, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return TriaInPlace(in, t.MultInPlaceUnitLowerTriaT2);
     }},
    {"MultInPlaceUpperTria", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return TriaInPlace(in, t.MultInPlaceUpperTria);
     }},
    {"MultInPlaceUnitUpperTria", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return TriaInPlace(in, t.MultInPlaceUnitUpperTria);
     }},
    {"RotateRowPairsForward", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return Rotate(in, t.RotateRowPairsForward, true);
     }},
    {"RotateRowPairsBackward", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return Rotate(in, t.RotateRowPairsBackward, true);
     }},
    {"RotateColumnPairsForward", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return Rotate(in, t.RotateColumnPairsForward, false);
     }},
    {"RotateColumnPairsBackward", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         return Rotate(in, t.RotateColumnPairsBackward, false);
     }},
    {"RotateVectorPair", eAlways, false,
     [](const TMathFunctionTable& t, TInputs& in) {
         double* x = in.Vector(in.w * in.h, 8);
         // Only width 1 gives the second vector a gap between its values; the other widths run
         // with both vectors contiguous. The pair 0.6 and 0.8 is a true rotation, as 0.36 + 0.64 =
         // 1.
         double* y = in.Vector(in.w * in.h, in.w == 1 ? 16 : 8);
         t.RotateVectorPair(in.w * in.h, x, 8, y, in.w == 1 ? 16 : 8, 0.6, 0.8);
         return in.Result({}, 1);
     }},
};

// Decides between a comparison of bits and one within a tolerance. For a column-wise sum, width 1
// in the packed layout gets the tolerance; width 1 in a padded layout and width 2 in the packed
// one must match exactly.
bool MustBeExact(TExact e, TCPUInstrSet family, int32_t width, TLayout layout) {
    switch (e) {
    case eAlways:
        return true;
    case eUnlessFused:
        // AVX-512 counts as fusing here, next to FMA; SSE and AVX round the product and the sum
        // separately, like the generic code.
        return family != isFMA && family != isAVX512;
    case eRowWiseReshaped:
        return !(width == 1 && layout == lPacked);
    case eNever:
        return false;
    }
    // Reached only by a value outside the enumeration.
    return false;
}

// Stricter than == for zeros, since -0.0 and 0.0 differ in their bits, and more lenient for NaNs,
// since a NaN with the same bits counts as equal.
bool SameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Names one test: a family and an index into kEntries.
struct TFamilyEntry {
    TCPUInstrSet family;
    size_t entry;
};

class FamilyAgainstGeneric : public ::testing::TestWithParam<TFamilyEntry> {};

TEST_P(FamilyAgainstGeneric, SameResultsOnEveryShapeAndLayout) {
    const TFamilyEntry& p = GetParam();
    TMathFunctionTable generic, family;
    TableOf(isGeneric, generic);
    if (!TableOf(p.family, family))
        GTEST_SKIP() << InstrSetName(p.family)
                     << " kernels are not bound on this machine (processor or build lacks them)";
    const TEntryCase& c = kEntries[p.entry];
    // Seven sizes in both directions and four layouts make 196 cases for an entry; the product
    // entries add two sizes and reach 324.
    std::vector<int32_t> sizes = {1, 2, 3, 15, 16, 17, 33};
    if (c.products) sizes.insert(sizes.end(), {64, 65});
    for (int32_t w : sizes)
        for (int32_t h : sizes)
            for (TLayout l : kLayouts) {
                const std::string where = std::string(c.name) + " " + std::to_string(w) + "x" +
                                          std::to_string(h) + " " + LayoutName(l);
                // Each table gets its own inputs with equal contents, because kernels write into
                // them.
                TInputs gin(w, h, l, false), fin(w, h, l, false);
                const TRun g = c.run(generic, gin);
                const TRun f = c.run(family, fin);
                ASSERT_TRUE(f.intact) << where << ": wrote outside its block";
                // Has to hold before the loop below, which uses one index for both result lists.
                ASSERT_EQ(f.out.size(), g.out.size()) << where;
                const bool exact = MustBeExact(c.exact, p.family, w, l);
                // The generic kernels on the magnitudes bound what the rounding can reach.
                TInputs ain(w, h, l, true);
                // Left empty for exact entries, where the tolerance is never looked at.
                const TRun bound = exact ? TRun{} : c.run(generic, ain);
                int bad = 0;
                for (size_t i = 0; i < g.out.size() && bad < 3; ++i) {
                    // The tolerance grows with the number of terms and with the size of what was
                    // added. An inner size of 64 allows 4 * 66 * kEps, about 5.9e-14, times the
                    // sum of magnitudes plus the generic result. Scaling by the magnitudes matters
                    // where terms cancel: the result may be tiny while its rounding error is not.
                    const bool ok = exact ? SameBits(f.out[i], g.out[i])
                                          : std::fabs(f.out[i] - g.out[i]) <=
                                                4.0 * (f.terms + 2) * kEps *
                                                    (std::fabs(bound.out[i]) + std::fabs(g.out[i]));
                    if (!ok) {
                        ++bad;
                        ADD_FAILURE() << where << " element " << i << ": " << f.out[i]
                                      << " generic " << g.out[i] << (exact ? " (bit-exact)" : "");
                    }
                }
                // Stops at the first shape that disagrees, after at most three elements, so a
                // broken kernel does not bury the report under hundreds of repeated messages.
                if (bad > 0) return;
            }
}

// Pairs every family with every entry, whether or not this machine has the family. The list is
// built while tests are registered; availability is decided inside each test, which then shows up
// as skipped.
std::vector<TFamilyEntry> AllFamilyEntries() {
    std::vector<TFamilyEntry> v;
    for (TCPUInstrSet f : kFamilies)
        for (size_t e = 0; e < std::size(kEntries); ++e)
            v.push_back({f, e});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Entries, FamilyAgainstGeneric, ::testing::ValuesIn(AllFamilyEntries()),
                         [](const auto& info) {
                             // The family name comes first, so a test filter can pick out a single
                             // family.
                             std::string n = std::string(InstrSetName(info.param.family)) + "_" +
                                             kEntries[info.param.entry].name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

} // namespace

// ---- accumulation orders, edge cases, binding ----

namespace {

// The lane order of the A*Bt and matrix-vector kernels (see their units), fused or not.
double LaneOrderDot(const double* a, const double* b, int32_t n, bool fused) {
    // The element index alone decides the lane. For n = 7, lane 0 adds products 0, 4 and 6, lane 1
    // adds 1 and 5, lane 2 adds 2 and lane 3 adds 3.
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    // Fused, the product goes into the sum unrounded and there is one rounding; otherwise both
    // steps round. The last bits can differ, so the emulation has to follow the family.
    const auto madd = [fused](double& acc, double x, double y) {
        acc = fused ? std::fma(x, y, acc) : acc + x * y;
    };
    int32_t k = 0;
    for (; k + 4 <= n; k += 4)
        for (int l = 0; l < 4; ++l)
            madd(lane[l], a[k + l], b[k + l]);
    if (n - k >= 2) {
        madd(lane[0], a[k], b[k]);
        madd(lane[1], a[k + 1], b[k + 1]);
        k += 2;
    }
    if (k < n) madd(lane[0], a[k], b[k]);
    // The brackets are part of the order: floating-point addition is not associative, and adding
    // the lanes one after another could change the last bit.
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// The SSE order: one pair accumulator (lane 0 the even k, lane 1 the odd k, an odd last term
// into lane 0), then lane 0 + lane 1.
double PairLaneDot(const double* a, const double* b, int32_t n) {
    // For n = 5, lane 0 adds products 0, 2 and 4 and lane 1 adds products 1 and 3.
    double lane0 = 0.0, lane1 = 0.0;
    int32_t k = 0;
    for (; k + 2 <= n; k += 2) {
        lane0 = lane0 + a[k] * b[k];
        lane1 = lane1 + a[k + 1] * b[k + 1];
    }
    if (k < n) lane0 = lane0 + a[k] * b[k];
    return lane0 + lane1;
}

// The dot product order of a family's A*Bt and matrix-vector kernels.
double FamilyDot(TCPUInstrSet family, const double* a, const double* b, int32_t n) {
    // AVX and FMA share the four-lane order and differ only in the fusing.
    return family == isSSE ? PairLaneDot(a, b, n) : LaneOrderDot(a, b, n, family == isFMA);
}

// Widths below 3 take the generic product: the plain element-order sum, never fused.
double ElementOrderDot(const double* a, const double* b, int32_t n) {
    double s = 0.0;
    for (int32_t k = 0; k < n; ++k)
        s = s + a[k] * b[k];
    return s;
}

class FamilyOrder : public ::testing::TestWithParam<TCPUInstrSet> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the tests below can rely on fTable
        // belonging to the requested family.
        if (!TableOf(GetParam(), fTable))
            GTEST_SKIP() << InstrSetName(GetParam()) << " kernels are not bound on this machine";
    }
    bool Fused() const { return GetParam() == isFMA; }
    TMathFunctionTable fTable{};
};

// Every result of the tiled kernel, whichever member and tile position computes it, is summed in
// the documented lane order; width1 32 with 7 B rows runs the aligned multiple-of-16 member for
// six rows and the single-row path for the last.
TEST_P(FamilyOrder, MultT2SumsEveryResultInTheLaneOrder) {
    std::mt19937_64 rng(91);
    // Covers every remainder modulo 4 and modulo 16, with widths just below and just above 64
    // among them.
    for (int32_t width = 2; width <= 66; ++width)
        for (int32_t rows : {1, 2, 3, 4, 7})
            for (int32_t bRows : {1, 2, 3, 5, 7, 8})
                for (TLayout l : {lAligned, lPast8}) {
                    // The destination has one column per row of B and one row per row of A.
                    TOperand a(width, rows, l), b(width, bRows, l), d(bRows, rows, l);
                    std::uniform_real_distribution<double> dist(-1.0, 1.0);
                    a.Fill([&](int32_t, int32_t) { return dist(rng); });
                    b.Fill([&](int32_t, int32_t) { return dist(rng); });
                    fTable.MatrixMultT2Direct(d.Start(), d.LineWidth(), a.Start(), b.Start(), width,
                                              rows, width, bRows, a.LineWidth(), b.LineWidth());
                    ASSERT_TRUE(d.Intact());
                    for (int32_t i = 0; i < rows; ++i)
                        for (int32_t j = 0; j < bRows; ++j) {
                            // Element (j, i) is row i of A times row j of B. The expected value is
                            // computed from the operands themselves, without the generic table, so
                            // this test pins down the order and not just closeness.
                            const double want =
                                width < 3 ? ElementOrderDot(&a(0, i), &b(0, j), width)
                                          : FamilyDot(GetParam(), &a(0, i), &b(0, j), width);
                            ASSERT_TRUE(SameBits(d(j, i), want))
                                << width << " wide, " << rows << " x " << bRows << " "
                                << LayoutName(l) << " at (" << j << ", " << i << "): " << d(j, i)
                                << " want " << want;
                        }
                }
}

TEST_P(FamilyOrder, MtxVecSumsEveryRowInTheLaneOrder) {
    std::mt19937_64 rng(93);
    const double alpha = 0.75, beta = -0.5;
    for (int32_t width = 1; width <= 40; ++width)
        for (int32_t rows : {1, 3, 4, 9})
            for (TLayout l : {lAligned, lPast8}) {
                TOperand a(width, rows, l), v(width, 1, l), d(1, rows, l);
                std::uniform_real_distribution<double> dist(-1.0, 1.0);
                a.Fill([&](int32_t, int32_t) { return dist(rng); });
                v.Fill([&](int32_t, int32_t) { return dist(rng); });
                d.Fill([&](int32_t, int32_t) { return dist(rng); });
                // The kernel overwrites its destination, and the expected value needs the old
                // contents for the beta term.
                const std::vector<double> before = d.Values();
                fTable.MatrixMtxVecMult(d.Start(), d.LineWidth(), a.Start(), v.Start(),
                                        a.LineWidth(), 8, width, rows, alpha, beta);
                for (int32_t y = 0; y < rows; ++y) {
                    const double s = FamilyDot(GetParam(), &a(0, y), &v(0, 0), width);
                    // The order of the final step counts as well. The fused form rounds beta *
                    // before and then adds the unrounded alpha * s to it; the other form rounds
                    // both products before the addition.
                    const double want = Fused() ? std::fma(alpha, s, beta * before[y])
                                                : beta * before[y] + alpha * s;
                    ASSERT_TRUE(SameBits(d(0, y), want))
                        << width << " wide, row " << y << " " << LayoutName(l);
                }
            }
}

// Row sums: two accumulators over 16-element steps, folded to two lanes, then the pairs, the odd
// element, low + high.
double RowSumOrder(const double* p, int32_t n) {
    // For n = 19, a0 takes elements 0 to 3 and 8 to 11, a1 takes 4 to 7 and 12 to 15. After
    // folding, element 16 goes to the low lane, 17 to the high one, and 18 to the low one.
    double a0[4] = {}, a1[4] = {};
    int32_t x = 0;
    for (; x + 16 <= n; x += 16)
        for (int l = 0; l < 4; ++l) {
            a0[l] = a0[l] + p[x + l];
            a1[l] = a1[l] + p[x + 4 + l];
            a0[l] = a0[l] + p[x + 8 + l];
            a1[l] = a1[l] + p[x + 12 + l];
        }
    double t[4];
    for (int l = 0; l < 4; ++l)
        t[l] = a0[l] + a1[l];
    // Neighbouring lanes are folded together, 0 with 1 and 2 with 3; any other pairing could round
    // differently.
    double lo = t[0] + t[1], hi = t[2] + t[3];
    for (; x + 2 <= n; x += 2) {
        lo = lo + p[x];
        hi = hi + p[x + 1];
    }
    if (x < n) lo = lo + p[x];
    return lo + hi;
}

// SSE row sums: four pair accumulators take the eight pairs of each 16-element step in rotation,
// leftover pairs go to the first, ((a0 + a1) + (a2 + a3)), low + high, then the odd element.
double RotatedPairSum(const double* p, int32_t n) {
    double a[4][2] = {};
    // The largest even number not above n: 20 for n = 21. Elements 0 to 15 are then spread over
    // the four accumulators, pairs 16 and 18 go to the first one, and element 20 is added at the
    // very end.
    const int32_t even = n & ~1;
    int32_t x = 0;
    for (; x + 16 <= even; x += 16)
        for (int32_t piece = 0; piece < 8; ++piece)
            for (int32_t lane = 0; lane < 2; ++lane)
                a[piece % 4][lane] = a[piece % 4][lane] + p[x + 2 * piece + lane];
    for (; x < even; x += 2)
        for (int32_t lane = 0; lane < 2; ++lane)
            a[0][lane] = a[0][lane] + p[x + lane];
    double t[2];
    for (int32_t lane = 0; lane < 2; ++lane)
        t[lane] = (a[0][lane] + a[1][lane]) + (a[2][lane] + a[3][lane]);
    double s = t[0] + t[1];
    if (even < n) s = s + p[even];
    return s;
}

TEST_P(FamilyOrder, RowSumsFollowTheTwoAccumulatorOrder) {
    std::mt19937_64 rng(95);
    // Up to four full steps of 16 elements and every possible remainder, with three rows each to
    // check that the accumulators start afresh for every row.
    for (int32_t width = 1; width <= 70; ++width)
        for (TLayout l : {lAligned, lPast8}) {
            TOperand a(width, 3, l), d(1, 3, l);
            std::uniform_real_distribution<double> dist(-1.0, 1.0);
            a.Fill([&](int32_t, int32_t) { return dist(rng); });
            fTable.MatrixSum(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(), width, 3, true);
            for (int32_t y = 0; y < 3; ++y)
                ASSERT_TRUE(SameBits(d(0, y), GetParam() == isSSE ? RotatedPairSum(&a(0, y), width)
                                                                  : RowSumOrder(&a(0, y), width)))
                    << width << " wide, row " << y << " " << LayoutName(l);
        }
}

TEST_P(FamilyOrder, EmptyBlocksGiveTheEmptyValuesAndWriteNothing) {
    TOperand a(4, 4, lAligned), d(4, 4, lAligned);
    a.Fill([](int32_t x, int32_t y) { return x - y; });
    const std::vector<double> before = d.Values();
    for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
        // Without elements the searches return the values they start from, and the norm is zero.
        EXPECT_EQ(fTable.MatrixMax(a.Start(), w, h, a.LineWidth()), -1.7e308);
        EXPECT_EQ(fTable.MatrixMin(a.Start(), w, h, a.LineWidth()), 1.7e308);
        EXPECT_EQ(fTable.MatrixElementwiseNorm2(a.Start(), a.LineWidth(), w, h, true), 0.0);
        fTable.MatrixSum(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(), w, h, true);
        // With w = 0 this asks for a 4 x 4 product of inner size 0. The kernel has to leave the
        // destination as it is and may not fill it with zeros.
        fTable.MatrixMultT2Direct(d.Start(), d.LineWidth(), a.Start(), a.Start(), w, h, w, h,
                                  a.LineWidth(), a.LineWidth());
    }
    EXPECT_EQ(d.Values(), before);
    EXPECT_TRUE(d.Intact());
}

// Start values: every element below -1.7e308 (or above 1.7e308) loses against them.
TEST_P(FamilyOrder, ExtremesStartFromTheSearchStartValues) {
    for (int32_t width : {2, 5, 16, 17}) {
        TOperand low(width, 3, lPast8), high(width, 3, lAligned);
        // -1.75e308 is still finite but lies below the start value, and -HUGE_VAL lies below every
        // finite number. The expected maximum therefore does not occur in the block at all, and a
        // kernel that starts from the first element would be caught.
        low.Fill([](int32_t x, int32_t) { return x % 2 ? -1.75e308 : -HUGE_VAL; });
        high.Fill([](int32_t x, int32_t) { return x % 2 ? 1.75e308 : HUGE_VAL; });
        EXPECT_EQ(fTable.MatrixMax(low.Start(), width, 3, low.LineWidth()), kMaxSearchStart);
        EXPECT_EQ(fTable.MatrixMin(high.Start(), width, 3, high.LineWidth()), kMinSearchStart);
    }
}

// Rows (columns) that only (1, 0) pairs reach keep every bit, signed zeros and NaNs included.
TEST_P(FamilyOrder, IdentityRotationsLeaveTheirRowsUntouched) {
    constexpr int32_t n = 9;
    const double c[n] = {0.6, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    const double s[n] = {0.8, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // Values that do not survive being computed with. Multiplying by 1 and adding 0 times a
    // neighbour can turn -0.0 into 0.0 and spreads a NaN into the next line, and a flush to zero
    // would lose 1e-310. Only a kernel that skips identity pairs keeps these bits.
    const double special[] = {-0.0, std::numeric_limits<double>::quiet_NaN(), 1e-310, -3.5};
    for (bool rows : {true, false}) {
        TOperand a(n, n, lPast8);
        a.Fill([&](int32_t x, int32_t y) { return special[(x + 2 * y) % 4]; });
        const std::vector<double> before = a.Values();
        (rows ? fTable.RotateRowPairsForward
              : fTable.RotateColumnPairsForward)(n, n, a.Start(), a.LineWidth(), c, s);
        const std::vector<double> after = a.Values();
        // Only the first pair rotates: rows (columns) 0 and 1 change, the rest keep their bits.
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x) {
                const int32_t line = rows ? y : x;
                if (line < 2) continue;
                const size_t i = size_t(y) * n + x;
                EXPECT_TRUE(SameBits(after[i], before[i]))
                    << (rows ? "row" : "column") << " form at (" << x << ", " << y << ")";
            }
    }
}

TEST_P(FamilyOrder, DispatcherChecksRaiseTheirMessagesAndWriteNothing) {
    TOperand a(8, 4, lAligned), b(7, 4, lAligned), d(4, 4, lAligned);
    const std::vector<double> before = d.Values();
    // Expects exactly one kind of exception with exactly this text. A call that returns normally
    // is reported, and any other exception leaves the helper and ends the test as a failure.
    const auto expectAssert = [&](const std::function<void()>& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no assertion, expected " << message;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), message);
        }
    };
    expectAssert(
        [&] {
            // The widths of the two sources, 8 and 7, have to agree because B is stored
            // transposed.
            fTable.MatrixMultT2Direct(d.Start(), d.LineWidth(), a.Start(), b.Start(), 8, 4, 7, 4,
                                      a.LineWidth(), b.LineWidth());
        },
        "Dimension error");
    expectAssert(
        [&] {
            // A destination row of four results needs 32 bytes, so a line width of 24 is too
            // short.
            fTable.MatrixMultT2Direct(d.Start(), 24, a.Start(), a.Start(), 8, 4, 8, 4,
                                      a.LineWidth(), a.LineWidth());
        },
        "Line widths do not match");
    // Eight doubles need 64 bytes per row; 56 hold only seven.
    expectAssert([&] { (void)fTable.MatrixMax(a.Start(), 8, 4, 56); }, "Dimension error");
    expectAssert([&] { fTable.MatrixSum(d.Start(), 24, a.Start(), a.LineWidth(), 8, 4, false); },
                 "Dimension error");
    // A row-wise mean and variance takes two doubles per row, 16 bytes, and only 8 are offered.
    expectAssert(
        [&] { fTable.MatrixMeanVar(d.Start(), 8, a.Start(), a.LineWidth(), 8, 4, true, true); },
        "Dimension error");
    EXPECT_EQ(d.Values(), before);
}

// The start-up binds the best family this machine runs; CI prints this test's report of which
// families the table above ran and which it skipped.
TEST(KernelFamilies, StartupBindsTheBestAndReportsWhichRun) {
    // Comes before anything in this test binds a family. TableOf restores the best one each time,
    // so the check holds even after other tests have run.
    EXPECT_EQ(CurrentInstrSet(), BestInstrSet());
    std::string ran, skipped;
    for (const TCPUInstrSet family : kFamilies) {
        TMathFunctionTable t;
        (TableOf(family, t) ? ran : skipped) += std::string(" ") + InstrSetName(family);
    }
    InitMathFunctions(BestInstrSet(), false);
    std::printf("kernel families against generic: ran%s; skipped%s\n", ran.c_str(),
                skipped.empty() ? " none" : skipped.c_str());
    // The best family has to be among those that could be bound, or start-up would have chosen one
    // that this machine does not run.
    EXPECT_NE(ran.find(InstrSetName(BestInstrSet())), std::string::npos);
}

// One contract per operation: whichever family is bound, a violated precondition fails with the
// same message from the same shared check, and nothing is written.
TEST(FamilyContracts, EveryFamilyFailsAlikeAndWritesNothing) {
    // One violated precondition. call receives the table, a destination and a source, both 4 x 4,
    // and breaks a single rule through the sizes or line widths it passes.
    struct TCase {
        const char* name;
        std::function<void(const TMathFunctionTable&, TOperand&, TOperand&)> call;
        const char* message;
    };
    // The rules differ between operations. Element-wise kernels reject a size of zero, while
    // products accept it and reject only negative sizes. Line widths are in bytes, so 24 is one
    // double short for four columns.
    const TCase cases[] = {
        {"MatrixAdd width 0",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixAdd(d.Start(), d.LineWidth(), a.Start(), a.Start(), 0, 4, a.LineWidth(),
                         a.LineWidth());
         },
         "Dimension error"},
        {"MatrixSub height 0",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixSub(d.Start(), d.LineWidth(), a.Start(), a.Start(), 4, 0, a.LineWidth(),
                         a.LineWidth());
         },
         "Dimension error"},
        {"MatrixElemMult short line",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixElemMult(d.Start(), d.LineWidth(), a.Start(), a.Start(), 4, 4, 24,
                              a.LineWidth());
         },
         "Dimension error"},
        {"MatrixMultDirect shape",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixMultDirect(d.Start(), d.LineWidth(), a.Start(), a.Start(), 4, 4, 4, 3,
                                a.LineWidth(), a.LineWidth());
         },
         "Dimension error"},
        {"MatrixMultDirect negative height",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixMultDirect(d.Start(), d.LineWidth(), a.Start(), a.Start(), 4, -4, 4, 4,
                                a.LineWidth(), a.LineWidth());
         },
         "Dimension error"},
        {"MatrixMultT2Direct negative width",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixMultT2Direct(d.Start(), d.LineWidth(), a.Start(), a.Start(), -4, 4, -4, 4,
                                  a.LineWidth(), a.LineWidth());
         },
         "Dimension error"},
        {"MatrixMultT2Direct dest line",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixMultT2Direct(d.Start(), 24, a.Start(), a.Start(), 4, 4, 4, 4, a.LineWidth(),
                                  a.LineWidth());
         },
         "Line widths do not match"},
        {"BlockedMatrixMultT1 shape",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.BlockedMatrixMultT1(d.Start(), d.LineWidth(), a.Start(), a.Start(), 4, 4, 4, 3,
                                   a.LineWidth(), a.LineWidth(), 16, doNone, nullptr);
         },
         "Dimension error"},
        {"BlockedMatrixMultT2 block size 1",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             // The sizes are valid here; only the block size of 1 lies below the permitted minimum
             // of 2.
             t.BlockedMatrixMultT2(d.Start(), d.LineWidth(), a.Start(), a.Start(), 4, 4, 4, 4,
                                   a.LineWidth(), a.LineWidth(), 1, doNone, nullptr);
         },
         "Error blocksize must be at least 2"},
        {"MatrixMtxVecMult negative height",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixMtxVecMult(d.Start(), d.LineWidth(), a.Start(), a.Start(), a.LineWidth(), 8, 4,
                                -1, 1.0, 0.0);
         },
         "Dimension error"},
        {"MatrixMtxVecMultT negative width",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MatrixMtxVecMultT(d.Start(), d.LineWidth(), a.Start(), a.Start(), a.LineWidth(), 8,
                                 -1, 4, 1.0, 0.0);
         },
         "Dimension error"},
        {"MultUnitUpperTriaT2 height2",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MultUnitUpperTriaT2(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(), a.Start(),
                                   a.LineWidth(), 4, 4, 4, 3);
         },
         "Width1 <> height1"},
        {"MultInPlaceUnitLowerTriaT2 width2",
         [](const TMathFunctionTable& t, TOperand& d, TOperand& a) {
             t.MultInPlaceUnitLowerTriaT2(d.Start(), d.LineWidth(), a.Start(), a.LineWidth(), 4, 4,
                                          3, 4);
         },
         "Widths need to be the same"},
    };
    // The generic kernels have to meet the same contract, so they are tested along with the
    // families.
    std::vector<TCPUInstrSet> families = {isGeneric};
    families.insert(families.end(), std::begin(kFamilies), std::end(kFamilies));
    for (const TCPUInstrSet family : families) {
        TMathFunctionTable t;
        if (!TableOf(family, t)) continue;
        for (const TCase& c : cases) {
            // New operands for each case, so that a stray write in one case cannot affect the
            // next.
            TOperand d(4, 4, lAligned), a(4, 4, lAligned);
            a.Fill([](int32_t x, int32_t y) { return 1.0 + x - 0.5 * y; });
            const std::vector<double> before = d.Values();
            try {
                c.call(t, d, a);
                ADD_FAILURE() << InstrSetName(family) << " " << c.name << ": no assertion";
            } catch (const EAssertionFailed& e) {
                EXPECT_EQ(e.Message(), c.message) << InstrSetName(family) << " " << c.name;
                // The unit name in the exception shows where the check was made. It has to be the
                // shared unit, so a family that brings its own check with the same text still
                // fails here.
                EXPECT_NE(e.UnitName().find("KernelContracts.cpp"), std::string::npos)
                    << InstrSetName(family) << " " << c.name << ": " << e.UnitName();
            }
            EXPECT_EQ(d.Values(), before) << InstrSetName(family) << " " << c.name;
            EXPECT_TRUE(d.Intact()) << InstrSetName(family) << " " << c.name;
        }
    }
}

// A family's summation order follows the element index, not the address: the same values give
// the same bits wherever they lie (runs with the same seed repeat exactly).
TEST(FamilyContracts, ReductionsDoNotDependOnTheAddress) {
    for (const TCPUInstrSet family : kFamilies) {
        TMathFunctionTable t;
        if (!TableOf(family, t)) continue;
        // Short rows and rows long enough to be streamed through aligned loads.
        for (const int32_t width : {7, 40, 129, 300, 1001}) {
            // Five rows without padding. At width 7 this also makes every row begin at a different
            // offset from the alignment boundary.
            std::vector<double> values(size_t(width) * 5);
            std::mt19937_64 rng{uint64_t(width)};
            std::uniform_real_distribution<double> dist(-1.0, 1.0);
            for (double& v : values)
                v = dist(rng);
            // The same 5 rows at every start from 0 to 7 doubles past a 64-byte boundary.
            std::vector<double> first;
            for (int32_t shift = 0; shift < 8; ++shift) {
                // Reaching a 64-byte boundary takes at most 7 doubles and the shift at most 7
                // more, so the 16 spare ones are enough.
                std::vector<double> buffer(values.size() + 16);
                double* p = buffer.data();
                while (reinterpret_cast<uintptr_t>(p) % 64 != 0)
                    ++p;
                p += shift;
                std::copy(values.begin(), values.end(), p);
                const int32_t lw = width * 8;
                std::vector<double> got(5);
                t.MatrixSum(got.data(), 8, p, lw, width, 5, true);
                // A row's sum does not depend on the rows around it either.
                for (int32_t y = 0; y < 5; ++y) {
                    double alone = 0.0;
                    // Summed alone from the same address. A difference would mean that a kernel
                    // working on several rows at once uses another order than the one for a single
                    // row.
                    t.MatrixSum(&alone, 8, p + y * width, lw, width, 1, true);
                    EXPECT_TRUE(SameBits(alone, got[y]))
                        << InstrSetName(family) << " width " << width << " row " << y;
                }
                // Completes the result list: 0 to 4 are the row sums, 5 is the norm and 6 is the
                // maximum, which the checks below address by these positions.
                got.push_back(t.MatrixElementwiseNorm2(p, lw, width, 5, false));
                got.push_back(t.MatrixMax(p, width, 5, lw));
                if (shift == 0) {
                    // Shift 0 is the reference for the seven other shifts.
                    first = got;
                    // And the values agree with the generic ones (the maximum exactly).
                    double sum = 0.0, magnitude = 0.0;
                    for (int32_t x = 0; x < width; ++x) {
                        sum += values[x];
                        magnitude += std::fabs(values[x]);
                    }
                    // Only the first row is compared with a plain sum, within a tolerance because
                    // the family adds in another order.
                    EXPECT_NEAR(got[0], sum, 4 * width * kEps * magnitude) << width;
                    EXPECT_EQ(got[6], *std::max_element(values.begin(), values.end())) << width;
                } else
                    for (size_t i = 0; i < got.size(); ++i)
                        EXPECT_TRUE(SameBits(got[i], first[i]))
                            << InstrSetName(family) << " width " << width << " shift " << shift
                            << " result " << i;
            }
        }
    }
}

// A product with a zero size has nothing to do in every family and form: dest stays as it was.
TEST(FamilyContracts, ZeroSizedProductsLeaveDestUntouched) {
    std::vector<TCPUInstrSet> families = {isGeneric};
    families.insert(families.end(), std::begin(kFamilies), std::end(kFamilies));
    for (const TCPUInstrSet family : families) {
        TMathFunctionTable t;
        if (!TableOf(family, t)) continue;
        TOperand d(4, 4, lAligned), a(4, 4, lAligned);
        a.Fill([](int32_t x, int32_t y) { return x + 2.0 * y; });
        const std::vector<double> before = d.Values();
        // Each tuple has a different zero: the inner size, the number of result rows, and the
        // number of result columns.
        for (const auto& [w1, h1, w2, h2] :
             {std::array{0, 4, 4, 0}, std::array{4, 0, 4, 4}, std::array{4, 4, 0, 4}}) {
            const int32_t lw = a.LineWidth();
            t.MatrixMultDirect(d.Start(), d.LineWidth(), a.Start(), a.Start(), w1, h1, w2, h2, lw,
                               lw);
            // B is transposed here, so w1 is passed as its width and w2 as its height.
            t.MatrixMultT2Direct(d.Start(), d.LineWidth(), a.Start(), a.Start(), w1, h1, w1, w2, lw,
                                 lw);
            t.BlockedMatrixMult(d.Start(), d.LineWidth(), a.Start(), a.Start(), w1, h1, w2, h2, lw,
                                lw, 16, doNone, nullptr);
            // The smaller of the two widths makes the matrix empty in the first and third tuple;
            // in the second the height already is. Even with a beta of 0 the destination must keep
            // its values and not be cleared.
            t.MatrixMtxVecMult(d.Start(), d.LineWidth(), a.Start(), a.Start(), lw, 8,
                               std::min(w1, w2), h1, 1.0, 0.0);
        }
        EXPECT_EQ(d.Values(), before) << InstrSetName(family);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyOrder, ::testing::ValuesIn(kLaneOrderFamilies),
                         [](const auto& info) { return std::string(InstrSetName(info.param)); });

// The FMA mode rebinds exactly the FMA row of the binding table (with the blocked products,
// which run its A*Bt kernel); every other entry keeps its AVX member. CurrentInstrSet reports
// the mode that is bound.
TEST(FamilyBinding, FmaRebindsOnlyItsRowOverAvx) {
    TMathFunctionTable avx, fma;
    if (!TableOf(isAVX, avx) || !TableOf(isFMA, fma))
        GTEST_SKIP() << "AVX and FMA kernels are not both bound on this machine";
    using TSlot = void (*)();
    TSlot a[kMathFunctionCount], f[kMathFunctionCount];
    // Copies the table into an array of uniform pointers, because its fields have different
    // function types and could not be visited in a loop. This relies on the table consisting of
    // exactly kMathFunctionCount pointers of the same size.
    std::memcpy(a, &avx, sizeof a);
    std::memcpy(f, &fma, sizeof f);
    // Turns a field's address into its position in that array: the byte distance from the start of
    // the table divided by the size of a pointer.
    const auto index = [&](const void* field) {
        return ptrdiff_t((static_cast<const char*>(field) - reinterpret_cast<const char*>(&fma)) /
                         ptrdiff_t(sizeof(TSlot)));
    };
    const std::vector<ptrdiff_t> fmaRow = {
        index(&fma.MatrixMultDirect),       index(&fma.MatrixMultT2Direct),
        index(&fma.MatrixMtxVecMult),       index(&fma.MatrixMtxVecMultT),
        index(&fma.MultT1UnitLowerTria),    index(&fma.MultUnitUpperTriaT2),
        index(&fma.MultInPlaceUpperTriaT2), index(&fma.MultInPlaceUnitLowerTriaT2),
        index(&fma.BlockedMatrixMult),      index(&fma.BlockedMatrixMultT1),
        index(&fma.BlockedMatrixMultT2)};
    for (ptrdiff_t i = 0; i < kMathFunctionCount; ++i) {
        const bool rebound = std::find(fmaRow.begin(), fmaRow.end(), i) != fmaRow.end();
        // Works in both directions: a listed entry that kept its AVX member fails, and so does an
        // unlisted one that changed. An entry that gains an FMA member has to be added to the list
        // above.
        EXPECT_EQ(a[i] != f[i], rebound) << "entry " << i;
    }
    // The AVX mode itself replaces the generic members.
    TMathFunctionTable generic;
    TableOf(isGeneric, generic);
    EXPECT_NE(avx.MatrixAdd, generic.MatrixAdd);
    EXPECT_NE(avx.MultInPlaceUpperTria, generic.MultInPlaceUpperTria);
    // Median and sort have no AVX member, so the AVX table still holds the generic functions.
    EXPECT_EQ(avx.MatrixMedian, generic.MatrixMedian);
    EXPECT_EQ(avx.MatrixSort, generic.MatrixSort);
    InitMathFunctions(isAVX, false);
    EXPECT_EQ(CurrentInstrSet(), isAVX);
    InitMathFunctions(isFMA, false);
    // Where FMA is missing, asking for it binds AVX, and CurrentInstrSet must report what was
    // bound and not what was requested.
    EXPECT_EQ(CurrentInstrSet(), IsFMAPresent() ? isFMA : isAVX);
    // Leaves the global binding as start-up made it for whatever runs next.
    InitMathFunctions(BestInstrSet(), false);
}

} // namespace

namespace voralin {
namespace {

// The A*Bt kernels' four-element rows take their own path in some families; a fifth column of
// zeros sends the same product through the general tiles, whose accumulation order it must keep
// bit for bit (odd and even numbers of B rows, so the remaining rows are covered as well).
TEST(FamilyMultT2, WidthFourEqualsTheGeneralTilesBitForBit) {
    std::mt19937 gen(77);
    std::uniform_real_distribution<double> value(0.25, 2.0);
    for (const TCPUInstrSet set : {isAVX, isFMA}) {
        TMathFunctionTable t;
        if (!TableOf(set, t)) continue;
        for (const auto& [rows, cols] : {std::pair{7, 9}, std::pair{1, 4}, std::pair{5, 6}}) {
            SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
            // The five-wide copies start as zeros and the loops below fill only their first four
            // columns. The fifth product is then 0 * 0, which changes no sum.
            std::vector<double> a4(rows * 4), b4(cols * 4), a5(rows * 5, 0.0), b5(cols * 5, 0.0);
            for (int32_t i = 0; i < rows; ++i)
                for (int32_t k = 0; k < 4; ++k)
                    a5[i * 5 + k] = a4[i * 4 + k] = (k % 2 ? -1 : 1) * value(gen);
            for (int32_t j = 0; j < cols; ++j)
                for (int32_t k = 0; k < 4; ++k)
                    b5[j * 5 + k] = b4[j * 4 + k] = value(gen);
            std::vector<double> d4(rows * cols), d5(rows * cols);
            // The rows are packed, so the line widths are 4 * 8 = 32 bytes here and 5 * 8 = 40 in
            // the call below.
            t.MatrixMultT2Direct(d4.data(), cols * 8, a4.data(), b4.data(), 4, rows, 4, cols, 32,
                                 32);
            t.MatrixMultT2Direct(d5.data(), cols * 8, a5.data(), b5.data(), 5, rows, 5, cols, 40,
                                 40);
            EXPECT_EQ(d4, d5);
        }
    }
}

} // namespace
} // namespace voralin
