#include "voralin/matrix/BaseMathPersistence.h"

#include <gtest/gtest.h>

namespace voralin {
namespace {

class TPlainPersistent : public TBaseMathPersistence {
public:
    void DefineProps() override {}
};

namespace inner {
template <typename T>
class TBoxed : public TBaseMathPersistence {
public:
    void DefineProps() override {}
};
} // namespace inner

TEST(BaseMathPersistence, ClassIdentifierIsTheUnqualifiedNameOfTheDynamicClass) {
    TPlainPersistent plain;
    EXPECT_EQ(plain.ClassIdentifier(), "TPlainPersistent");

    inner::TBoxed<TPlainPersistent> boxed;
    const TBaseMathPersistence& base = boxed;
    const std::string id = base.ClassIdentifier();
    EXPECT_EQ(id.rfind("TBoxed<", 0), 0u) << id;
}

} // namespace
} // namespace voralin
