// The version string comes from the build, in "major.minor.patch" form.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "voralin/core/Version.h"

namespace voralin {
namespace {

// Three non-empty runs of digits joined by two dots.
bool IsReleaseNumber(const std::string& text) {
    int dots = 0;
    bool digitBefore = false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digitBefore = true;
        } else if (c == '.' && digitBefore) {
            ++dots;
            digitBefore = false;
        } else {
            return false;
        }
    }
    return dots == 2 && digitBefore;
}

TEST(Version, IsTheBuildsReleaseNumber) {
    EXPECT_TRUE(IsReleaseNumber(Version())) << Version();
    EXPECT_FALSE(IsReleaseNumber("unknown"));
    EXPECT_FALSE(IsReleaseNumber("1..2"));
    EXPECT_FALSE(IsReleaseNumber("1.2"));
}

} // namespace
} // namespace voralin
