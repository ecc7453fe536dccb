// The version string comes from the build, in "major.minor.patch" form.
#include <gtest/gtest.h>

#include <regex>

#include "voralin/core/Version.h"

namespace voralin {
namespace {

TEST(Version, IsTheBuildsReleaseNumber) {
    EXPECT_TRUE(std::regex_match(Version(), std::regex(R"(\d+\.\d+\.\d+)"))) << Version();
}

} // namespace
} // namespace voralin
