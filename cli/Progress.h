// Progress of a run on standard error: a live line on a terminal, fitted to its width; plain
// lines otherwise, at the first report, at each tenth of the run (no closer together than a
// few seconds) and at the last; nothing when asked to be quiet.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace voralin::cli {

enum TProgressMode : uint8_t { pmQuiet, pmLive, pmPlain };

class TProgressPrinter {
public:
    // Seconds on a monotonic clock.
    using TClock = std::function<double()>;
    // Columns of the terminal now (asked at every report, so a resized window is followed);
    // 0 when unknown.
    using TWidth = std::function<int32_t()>;
    // Plain lines closer together than this are left out, the last one excepted.
    static constexpr double cMinPlainSeconds = 5.0;

    // The clock is read now: elapsed time counts from here.
    TProgressPrinter(std::ostream& out, TProgressMode mode, int32_t totalIter, TClock clock,
                     TWidth width = {});

    // One report of the engine: iteration iter of the total, with its cost.
    void Report(int32_t iter, double cost);
    // Ends the live line so that what follows starts on a fresh one; idempotent.
    void Finish();

private:
    double RemainingSeconds(int32_t iter, double now) const;
    std::string LiveLine(int32_t iter, const char* cost, double elapsed, double left) const;

    std::ostream& fOut;
    TProgressMode fMode;
    int32_t fTotal;
    TClock fClock;
    TWidth fWidth;
    double fStart;
    // The first report: iterations before it include the preparation (distances, affinities),
    // so the rate is measured from there on.
    int32_t fFirstIter = 0;
    double fFirstTime = 0.0;
    int32_t fLastTenth = 0;
    double fLastLineTime = 0.0;
    bool fLineOpen = false;
};

// "0.4 s", "12.0 s", "3:07", "1:02:05".
std::string FormatDuration(double seconds);

} // namespace voralin::cli
