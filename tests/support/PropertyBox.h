// A persistable container with every kind of property (double, string, nested object, a list of
// integer arrays, a list of objects), so that readers and writers meet nested objects and lists.
// Descendants give the class identifier under which they are registered.
#pragma once

#include <string>
#include <vector>

#include "voralin/matrix/BaseMathPersistence.h"

namespace voralin::testing {

class TPropertyBox : public TBaseMathPersistence {
public:
    double value = 0;
    std::string text;
    TRef<TBaseMathPersistence> child;
    std::vector<TIntegerDynArray> index;
    std::vector<TRef<TBaseMathPersistence>> items;

    void DefineProps() override {
        AddDoubleProperty("Value", value);
        AddStringProperty("Text", text);
        if (child) AddObjectProperty("Child", *child);
        BeginList("Index", static_cast<int32_t>(index.size()));
        for (const TIntegerDynArray& entry : index)
            AddListIntArr(entry);
        EndList();
        BeginList("Items", static_cast<int32_t>(items.size()));
        for (const TRef<TBaseMathPersistence>& item : items)
            AddListObject(*item);
        EndList();
    }

    TPersistPropType PropTypeOfName(const std::string& Name) const override {
        if (SameText(Name, "Value")) return pkDouble;
        if (SameText(Name, "Text")) return pkString;
        if (SameText(Name, "Child") || SameText(Name, "Items")) return pkObject;
        if (SameText(Name, "Index")) return pkInteger;
        return pkNone;
    }

    void OnLoadDoubleProperty(const std::string& Name, double Value) override {
        if (SameText(Name, "Value")) value = Value;
    }
    void OnLoadStringProperty(const std::string& Name, const std::string& Value) override {
        if (SameText(Name, "Text")) text = Value;
    }
    bool OnLoadObject(const std::string& Name, TBaseMathPersistence* Obj) override {
        if (!SameText(Name, "Child")) return false;
        child = TRef<TBaseMathPersistence>(Obj);
        return true;
    }
    bool OnLoadListObject(TBaseMathPersistence* Obj) override {
        items.emplace_back(Obj);
        return true;
    }
    void OnLoadListIntArr(const TIntegerDynArray& Value) override { index.push_back(Value); }
};

} // namespace voralin::testing
