#include "cli/Progress.h"

#include <gtest/gtest.h>
#include <sstream>

namespace voralin::cli {
namespace {

// A clock the test moves: each report is one second after the one before.
struct TFakeClock {
    double now = 100.0;
    TProgressPrinter::TClock Fn() {
        return [this] { return now; };
    }
};

int CountOf(const std::string& s, char ch) {
    return static_cast<int>(std::count(s.begin(), s.end(), ch));
}

// The engine reports every 10 iterations and at the last one.
void RunReports(TProgressPrinter& p, TFakeClock& clock, int32_t total) {
    for (int32_t iter = 10; iter < total + 10; iter += 10) {
        clock.now += 1.0;
        p.Report(std::min(iter, total), 1.0 / iter);
    }
    p.Finish();
}

TEST(Progress, PlainModeWritesOneLinePerTenth) {
    for (const int32_t total : {2000, 25, 5, 95}) {
        std::ostringstream out;
        TFakeClock clock;
        TProgressPrinter p(out, pmPlain, total, clock.Fn());
        RunReports(p, clock, total);
        const std::string s = out.str();
        const int expectedLines = std::min(10, (total + 9) / 10);
        EXPECT_EQ(CountOf(s, '\n'), expectedLines) << total << ":\n" << s;
        EXPECT_EQ(CountOf(s, '\r'), 0);
        EXPECT_NE(
            s.find("iteration " + std::to_string(total) + "/" + std::to_string(total) + " (100%)"),
            std::string::npos)
            << s;
    }
}

TEST(Progress, PlainLineShowsCostElapsedAndRemaining) {
    std::ostringstream out;
    TFakeClock clock;
    TProgressPrinter p(out, pmPlain, 100, clock.Fn());
    // 4 s of preparation before the first report, then 1 s per 10 iterations.
    clock.now += 4.0;
    p.Report(10, 2.5);
    EXPECT_EQ(out.str(), "iteration 10/100 (10%), cost 2.5000, elapsed 4.0 s, 36.0 s left\n");
    out.str("");
    clock.now += 1.0;
    p.Report(20, 1.25);
    EXPECT_EQ(out.str(), "iteration 20/100 (20%), cost 1.2500, elapsed 5.0 s, 8.0 s left\n");
}

TEST(Progress, LiveModeRewritesOneLineAndEndsIt) {
    std::ostringstream out;
    TFakeClock clock;
    TProgressPrinter p(out, pmLive, 2000, clock.Fn());
    RunReports(p, clock, 2000);
    const std::string s = out.str();
    EXPECT_EQ(CountOf(s, '\r'), 200);
    EXPECT_EQ(CountOf(s, '\n'), 1);
    EXPECT_EQ(s.back(), '\n');
    const std::string last = s.substr(s.rfind('\r'));
    EXPECT_NE(
        last.find(
            "[########################] iter 2000/2000  cost 0.0005  elapsed 3:20  left 0.0 s"),
        std::string::npos)
        << last;
}

TEST(Progress, QuietWritesNothing) {
    std::ostringstream out;
    TFakeClock clock;
    TProgressPrinter p(out, pmQuiet, 100, clock.Fn());
    RunReports(p, clock, 100);
    EXPECT_EQ(out.str(), "");
}

TEST(Progress, DurationsReadAsPeopleWriteThem) {
    EXPECT_EQ(FormatDuration(0.04), "0.0 s");
    EXPECT_EQ(FormatDuration(59.94), "59.9 s");
    EXPECT_EQ(FormatDuration(187.0), "3:07");
    EXPECT_EQ(FormatDuration(3725.0), "1:02:05");
    EXPECT_EQ(FormatDuration(-1.0), "0.0 s");
}

} // namespace
} // namespace voralin::cli
