#include "cli/Progress.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string_view>
#include <vector>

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

// Iterations of the lines written, in order.
std::vector<int32_t> LineIterations(const std::string& s) {
    std::vector<int32_t> iters;
    constexpr std::string_view cLead = "iteration ";
    for (size_t at = s.find(cLead); at != std::string::npos; at = s.find(cLead, at + 1))
        iters.push_back(std::atoi(s.c_str() + at + cLead.size()));
    return iters;
}

// Off a terminal: a line at the first report, then one per tenth of the run but never within a
// few seconds of the previous one, and the last iteration always.
TEST(Progress, PlainModeWritesTheFirstReportTenthsAFewSecondsApartAndTheLast) {
    const struct {
        int32_t total;
        double secondsPerReport;
        std::vector<int32_t> lines;
    } cases[] = {
        {100, 30.0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
        {2000, 1.0, {10, 200, 400, 600, 800, 1000, 1200, 1400, 1600, 1800, 2000}},
        {2000, 0.01, {10, 2000}},
        {100, 2.0, {10, 40, 70, 100}},
        {25, 1.0, {10, 25}},
        {5, 1.0, {5}},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        TFakeClock clock;
        TProgressPrinter p(out, pmPlain, c.total, clock.Fn());
        for (int32_t iter = 10; iter < c.total + 10; iter += 10) {
            clock.now += c.secondsPerReport;
            p.Report(std::min(iter, c.total), 1.0 / iter);
        }
        p.Finish();
        const std::string s = out.str();
        EXPECT_EQ(LineIterations(s), c.lines) << c.total << ":\n" << s;
        EXPECT_EQ(CountOf(s, '\n'), static_cast<int>(c.lines.size()));
        EXPECT_EQ(CountOf(s, '\r'), 0);
    }
}

TEST(Progress, PlainLineShowsCostElapsedAndRemaining) {
    std::ostringstream out;
    TFakeClock clock;
    TProgressPrinter p(out, pmPlain, 100, clock.Fn());
    // 4 s of preparation before the first report, then 6 s for the next 10 iterations.
    clock.now += 4.0;
    p.Report(10, 2.5);
    EXPECT_EQ(out.str(), "iteration 10/100 (10%), cost 2.5000, elapsed 4.0 s, 36.0 s left\n");
    out.str("");
    clock.now += 6.0;
    p.Report(20, 1.25);
    EXPECT_EQ(out.str(), "iteration 20/100 (20%), cost 1.2500, elapsed 10.0 s, 48.0 s left\n");
}

TEST(Progress, LiveModeRewritesOneLineAndEndsIt) {
    std::ostringstream out;
    TFakeClock clock;
    TProgressPrinter p(out, pmLive, 2000, clock.Fn(), [] { return 120; });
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

// The live line never reaches the terminal's last column, so it never wraps: the bar narrows
// and goes, then the elapsed time, the time left and the cost give way, and the width is asked anew
// at every report, so a resized terminal is followed.
TEST(Progress, LiveLineFitsTheTerminalWidth) {
    const struct {
        int32_t columns;
        const char* expected;
    } cases[] = {
        {120, "[############------------] iter 1000/2000  cost 0.0010  elapsed 1:40  left 1:40"},
        {80, "[############------------] iter 1000/2000  cost 0.0010  elapsed 1:40  left 1:40"},
        {70, "[#######-------] iter 1000/2000  cost 0.0010  elapsed 1:40  left 1:40"},
        {60, "iter 1000/2000  cost 0.0010  elapsed 1:40  left 1:40"},
        {40, "iter 1000/2000  cost 0.0010  left 1:40"},
        {30, "iter 1000/2000  cost 0.0010"},
        {20, "iter 1000/2000"},
        {10, "iter 1000"},
        // Unknown: the classic 80 columns.
        {0, "[############------------] iter 1000/2000  cost 0.0010  elapsed 1:40  left 1:40"},
    };
    int32_t columns = 0;
    std::ostringstream out;
    TFakeClock clock;
    TProgressPrinter p(out, pmLive, 2000, clock.Fn(), [&columns] { return columns; });
    clock.now += 100.0;
    for (const auto& c : cases) {
        columns = c.columns;
        out.str("");
        p.Report(1000, 0.001);
        const std::string s = out.str();
        ASSERT_TRUE(s.starts_with("\r") && s.ends_with("\33[K")) << s;
        const std::string line(s.begin() + 1, s.end() - 3);
        EXPECT_EQ(line, c.expected) << c.columns << " columns";
        EXPECT_LT(line.size(), static_cast<size_t>(c.columns > 0 ? c.columns : 80));
    }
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
