// The prepared state of TStatTest on the persistence protocol, and its registration.
#include <string>

#include "voralin/analysis/Statistics.h"

namespace voralin {

namespace {

// Readers find stored tests ("Statistics") in the registry; the unit registers ahead of the
// matrix, whose objects it stores.
constinit const TPersistentClassFor<TStatTest> kStatTestPersistentClass("Statistics");
// The comma expression runs both registrations during dynamic initialization and yields true; the
// class object is constinit, so it is already constructed by then.
[[maybe_unused]] const bool kStatTestRegistered =
    (RegisterPersistentClass(&kStatTestPersistentClass),
     RegisterPersistentClass(DoubleMatrixPersistentClass()), true);

constexpr const char* kMean = "StatMean";
constexpr const char* kVar = "StatVar";
constexpr const char* kN = "StatN";
constexpr const char* kNumBins = "StatNBins";
constexpr const char* kMinVal = "StatMinVal";
constexpr const char* kMaxVal = "StatMaxVal";
constexpr const char* kData = "StatData";

[[noreturn]] void Refuse(const std::string& what) {
    throw EPersistenceFormatError("stored statistics: " + what);
}

} // namespace

std::string TStatTest::ClassIdentifier() const {
    return "Statistics";
}

// "StatData" is written only when reference data exists. OnLoadFinished accepts its absence as
// long as "StatNBins" is 0.
void TStatTest::DefineProps() {
    AddDoubleProperty(kMean, fMeanVar.aMean);
    AddDoubleProperty(kVar, fMeanVar.aVar);
    AddIntProperty(kN, fN);
    AddIntProperty(kNumBins, fNumBins);
    AddDoubleProperty(kMinVal, fMinVal);
    AddDoubleProperty(kMaxVal, fMaxVal);
    if (fRefData) AddObjectProperty(kData, *fRefData);
}

// The type given here has to match the handler that tests for the name: the OnLoad methods for
// doubles and integers drop a name they do not know without an error.
TPersistPropType TStatTest::PropTypeOfName(const std::string& Name) const {
    for (const char* name : {kMean, kVar, kMinVal, kMaxVal})
        if (SameText(Name, name)) return pkDouble;
    if (SameText(Name, kN) || SameText(Name, kNumBins)) return pkInteger;
    if (SameText(Name, kData)) return pkObject;
    return TBaseMathPersistence::PropTypeOfName(Name);
}

void TStatTest::OnLoadDoubleProperty(const std::string& Name, double Value) {
    if (SameText(Name, kMean))
        fMeanVar.aMean = Value;
    else if (SameText(Name, kVar))
        fMeanVar.aVar = Value;
    else if (SameText(Name, kMinVal))
        fMinVal = Value;
    else if (SameText(Name, kMaxVal))
        fMaxVal = Value;
}

void TStatTest::OnLoadIntProperty(const std::string& Name, int32_t Value) {
    if (SameText(Name, kN))
        fN = Value;
    else if (SameText(Name, kNumBins))
        fNumBins = Value;
}

// The cast yields null for a missing object as well as for one of another class, so both are
// refused. The shape is left to OnLoadFinished.
bool TStatTest::OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) {
    if (!SameText(Name, kData)) return false;
    auto* m = dynamic_cast<TDoubleMatrix*>(Obj);
    if (m == nullptr) Refuse("\"StatData\" is not a matrix");
    fRefData = IMatrix(m);
    return true;
}

// These checks relate several properties to each other, so they wait until all are loaded. For
// example, a 1-row "StatData" of width 10 passes with "StatNBins" 10 whatever "StatN" holds
// (unless negative), but with "StatNBins" 0 it needs "StatN" 10.
void TStatTest::OnLoadFinished() {
    if (fN < 0) Refuse("negative \"StatN\"");
    if (fNumBins < 0) Refuse("negative \"StatNBins\"");
    // A positive bin count is what marks the chi-square case; 0 makes any reference data count as
    // a sample.
    if (fNumBins > 0) {
        // A chi-square preparation: the reference histogram.
        if (!fRefData || fRefData->Height() != 1 || fRefData->Width() != fNumBins)
            Refuse("\"StatData\" is not a histogram of \"StatNBins\" bins");
    } else if (fRefData) {
        // A paired or Kolmogorov-Smirnov preparation: the reference sample as a row.
        if (fRefData->Height() != 1 || fRefData->Width() != fN || fN < 1)
            Refuse("\"StatData\" is not a row of \"StatN\" values");
    }
}

} // namespace voralin
