// TFastRobustPCA on the persistence protocol ("FRPCA").
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "voralin/analysis/PCA.h"

namespace voralin {

namespace {

// Ties the stored name of a list to the flag that routes its entries while loading.
struct TListName {
    const char* name;
    TFastRobustPCA::TListLoadFlag flag;
};

constexpr TListName kLists[] = {
    {"SubSpaceExclList", TFastRobustPCA::llSubSpaceExcludeList},
    {"SubItemIdx", TFastRobustPCA::llSubItemIdx},
    {"SubEigVecs", TFastRobustPCA::llSubEigVecs},
    {"SubEigVecsT", TFastRobustPCA::llSubEigVecsT},
    {"SubMeanElem", TFastRobustPCA::llSubMeanelem},
};

// The order has to match the fields array in OnLoadDoubleProperty, which finds the target by the
// same index. A new property needs an entry in both.
constexpr const char* kDoubleProps[] = {"SubspaceSizes", "SubSpaceCutEPS", "Start", "Stop",
                                        "ReductFact"};

} // namespace

std::string TFastRobustPCA::ClassIdentifier() const {
    return "FRPCA";
}

// Writes the base's properties first, then those of the robust model. Each name has to be known to
// PropTypeOfName and to the load handlers too, or it would be passed on to the base when read
// back.
void TFastRobustPCA::DefineProps() {
    TMatrixPCA::DefineProps();
    const auto intArrays = [this](const char* name, const std::vector<TIntegerDynArray>& lists) {
        // An empty list leaves no trace in the stored data; the reader then simply gets no list of
        // that name.
        if (lists.empty()) return;
        BeginList(name, int32_t(lists.size()));
        for (const TIntegerDynArray& entry : lists)
            AddListIntArr(entry);
        EndList();
    };
    const auto matrices = [this](const char* name, const std::vector<IMatrix>& list) {
        if (list.empty()) return;
        // A single missing matrix drops the whole list, because entries are matched to models by
        // position and a gap would shift those after it.
        for (const IMatrix& m : list)
            if (!m) return; // transposes not made yet: they are made again on demand
        BeginList(name, int32_t(list.size()));
        for (const IMatrix& m : list)
            AddListObject(*m);
        EndList();
    };
    AddIntProperty("NumSubSubSpaces", fProps.NumSubSubSpaces);
    AddDoubleProperty("SubspaceSizes", fProps.SubSpaceSizes);
    intArrays("SubSpaceExclList", fProps.SubSpaceExcludeList);
    AddDoubleProperty("SubSpaceCutEPS", fProps.SubSpaceCutEPS);
    AddDoubleProperty("Start", fProps.Start);
    AddDoubleProperty("Stop", fProps.Stop);
    AddDoubleProperty("ReductFact", fProps.ReductionFactor);
    intArrays("SubItemIdx", fSubItemIdx);
    matrices("SubEigVecs", fSubEigVecs);
    matrices("SubEigVecsT", fSubEigVecsT);
    matrices("SubMeanElem", fSubMeanElem);
}

// Tells the type of a stored property by its name. For a list this is the type of its entries:
// integers for the exclusions and the dimension indices, objects for the matrices.
TPersistPropType TFastRobustPCA::PropTypeOfName(const std::string& Name) const {
    if (SameText(Name, "NumSubSubSpaces")) return pkInteger;
    for (const char* prop : kDoubleProps)
        if (SameText(Name, prop)) return pkDouble;
    for (const TListName& list : kLists)
        if (SameText(Name, list.name))
            return list.flag == llSubSpaceExcludeList || list.flag == llSubItemIdx ? pkInteger
                                                                                   : pkObject;
    return TMatrixPCA::PropTypeOfName(Name);
}

// Stores the value unchecked; OnLoadFinished tests the range once everything has been read.
void TFastRobustPCA::OnLoadIntProperty(const std::string& Name, int32_t Value) {
    if (SameText(Name, "NumSubSubSpaces"))
        fProps.NumSubSubSpaces = Value;
    else
        TMatrixPCA::OnLoadIntProperty(Name, Value);
}

void TFastRobustPCA::OnLoadDoubleProperty(const std::string& Name, double Value) {
    // Parallel to kDoubleProps, entry by entry: "Stop" is at index 3 there and &fProps.Stop at
    // index 3 here.
    double* const fields[] = {&fProps.SubSpaceSizes, &fProps.SubSpaceCutEPS, &fProps.Start,
                              &fProps.Stop, &fProps.ReductionFactor};
    for (size_t i = 0; i < std::size(kDoubleProps); ++i)
        if (SameText(Name, kDoubleProps[i])) {
            *fields[i] = Value;
            return;
        }
    TMatrixPCA::OnLoadDoubleProperty(Name, Value);
}

void TFastRobustPCA::OnLoadBeginList(const std::string& Name, int32_t count) {
    // Resetting first matters for lists of the base class: the flag stays llNone for them, and
    // their entries are handed on to TMatrixPCA.
    fListFlag = llNone;
    fIdx = 0;
    fListCount = 0;
    if (count < 0) throw EPersistenceFormatError("stored robust PCA: negative list count");
    for (const TListName& list : kLists) {
        if (!SameText(Name, list.name)) continue;
        fListFlag = list.flag;
        // Kept only as an upper limit for AppendListEntry; no memory is reserved from it.
        fListCount = count;
        // The list grows with the entries that arrive: a stream that cannot tell its size may
        // announce more than it holds.
        switch (list.flag) {
        case llSubSpaceExcludeList:
            fProps.SubSpaceExcludeList.clear();
            break;
        case llSubItemIdx:
            fSubItemIdx.clear();
            break;
        case llSubEigVecs:
            fSubEigVecs.clear();
            break;
        case llSubEigVecsT:
            fSubEigVecsT.clear();
            break;
        case llSubMeanelem:
            fSubMeanElem.clear();
            break;
        case llNone:
            break;
        }
        return;
    }
    // Reached when none of the names in kLists matched.
    TMatrixPCA::OnLoadBeginList(Name, count);
}

// Closes the current list, so that entries arriving later are no longer put into it.
// OnLoadFinished relies on the flag being back at llNone.
void TFastRobustPCA::OnLoadEndList() {
    fListFlag = llNone;
    fIdx = 0;
    fListCount = 0;
}

// Shared by the integer and the matrix lists. With 3 entries announced, fIdx is 3 when a fourth
// arrives, and the call throws before the list changes.
template <typename T>
void TFastRobustPCA::AppendListEntry(std::vector<T>& list, T entry) {
    if (fIdx >= fListCount)
        throw EPersistenceFormatError(
            "stored robust PCA: a list holds more entries than announced");
    list.push_back(std::move(entry));
    ++fIdx;
}

// The entry carries no name, so the flag set by OnLoadBeginList decides which list receives it.
void TFastRobustPCA::OnLoadListIntArr(const TIntegerDynArray& Value) {
    if (fListFlag == llSubSpaceExcludeList)
        AppendListEntry(fProps.SubSpaceExcludeList, Value);
    else if (fListFlag == llSubItemIdx)
        AppendListEntry(fSubItemIdx, Value);
    else
        TMatrixPCA::OnLoadListIntArr(Value);
}

bool TFastRobustPCA::OnLoadListObject(TBaseMathPersistence* Obj) {
    std::vector<IMatrix>* target = fListFlag == llSubEigVecs    ? &fSubEigVecs
                                   : fListFlag == llSubEigVecsT ? &fSubEigVecsT
                                   : fListFlag == llSubMeanelem ? &fSubMeanElem
                                                                : nullptr;
    if (target == nullptr) return TMatrixPCA::OnLoadListObject(Obj);
    // The cast gives null for an object of another class and for a null Obj, so both end in the
    // same exception.
    auto* m = dynamic_cast<TDoubleMatrix*>(Obj);
    if (m == nullptr)
        throw EPersistenceFormatError("stored robust PCA: a small model's entry is not a matrix");
    AppendListEntry(*target, IMatrix(m));
    return true;
}

// Checks the loaded parts against each other after the last one has arrived, since they may come
// in any order. The projection indexes by these lists without checks of its own.
void TFastRobustPCA::OnLoadFinished() {
    TMatrixPCA::OnLoadFinished();
    const auto fail = [](const std::string& what) {
        throw EPersistenceFormatError("stored robust PCA: " + what);
    };
    if (fListFlag != llNone) fail("a list did not end");
    if (fProps.NumSubSubSpaces < 1) fail("\"NumSubSubSpaces\" is below 1");
    // Written as a negated range so that NaN is rejected as well.
    if (!(fProps.SubSpaceSizes >= 0.0 && fProps.SubSpaceSizes <= 1.0))
        fail("\"SubspaceSizes\" lies outside [0, 1]");
    // Zero small models pass; ProjectToFeatureSpace refuses such an object later.
    const size_t n = fSubEigVecs.size();
    if (fSubItemIdx.size() != n || fSubMeanElem.size() != n ||
        (!fSubEigVecsT.empty() && fSubEigVecsT.size() != n))
        fail("the lists of the small models differ in length");
    // Transposes that were not stored become null handles, made on demand by SubEigVecsT().
    fSubEigVecsT.resize(n);
    // Without a mean in the full model the number of dimensions is unknown. The value -1 then
    // switches off the upper limit for the indices below.
    const int64_t d = fMeanElem ? fMeanElem->Height() : -1;
    for (size_t i = 0; i < n; ++i) {
        const std::string model = "small model " + std::to_string(i) + ": ";
        const TIntegerDynArray& dims = fSubItemIdx[i];
        const int64_t count = int64_t(dims.size());
        if (count == 0) fail(model + "no dimension");
        for (int32_t dim : dims)
            if (dim < 0 || (d >= 0 && dim >= d)) fail(model + "a dimension outside the data");
        const IMatrix& vecs = fSubEigVecs[i];
        const IMatrix& mean = fSubMeanElem[i];
        const IMatrix& vecsT = fSubEigVecsT[i];
        if (!vecs || !mean) fail(model + "a matrix is missing");
        if (vecs->Height() != count) fail(model + "directions of another dimension");
        if (mean->Width() != 1 || mean->Height() != count) fail(model + "mean of another shape");
        // With 6 dimensions and 3 directions, vecs is 3 wide and 6 high, so its transpose must be
        // 6 wide and 3 high.
        if (vecsT && (vecsT->Width() != count || vecsT->Height() != vecs->Width()))
            fail(model + "transposed directions of another shape");
    }
}

} // namespace voralin
