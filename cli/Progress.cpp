#include "cli/Progress.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace voralin::cli {

namespace {

constexpr int32_t cBarWidth = 24;
constexpr int32_t cTenths = 10;

std::string Bar(int32_t iter, int32_t total) {
    const int32_t filled = static_cast<int32_t>(static_cast<int64_t>(iter) * cBarWidth / total);
    std::string bar(cBarWidth + 2, '-');
    bar.front() = '[';
    bar.back() = ']';
    bar.replace(1, filled, filled, '#');
    return bar;
}

} // namespace

std::string FormatDuration(double seconds) {
    char buf[32];
    if (!(seconds >= 0.0)) seconds = 0.0;
    if (seconds < 60.0) {
        std::snprintf(buf, sizeof buf, "%.1f s", seconds);
        return buf;
    }
    const auto whole = static_cast<int64_t>(std::llround(seconds));
    const int64_t h = whole / 3600;
    const int64_t m = whole / 60 % 60;
    const int64_t s = whole % 60;
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(s));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m),
                      static_cast<long long>(s));
    return buf;
}

TProgressPrinter::TProgressPrinter(std::ostream& out, TProgressMode mode, int32_t totalIter,
                                   TClock clock)
    : fOut(out), fMode(mode), fTotal(totalIter > 0 ? totalIter : 1), fClock(std::move(clock)),
      fStart(fClock()) {}

double TProgressPrinter::RemainingSeconds(int32_t iter, double now) const {
    if (iter > fFirstIter) return (now - fFirstTime) / (iter - fFirstIter) * (fTotal - iter);
    return (now - fStart) / iter * (fTotal - iter);
}

void TProgressPrinter::Report(int32_t iter, double cost) {
    if (fMode == pmQuiet || iter <= 0) return;
    const double now = fClock();
    if (fFirstIter == 0) {
        fFirstIter = iter;
        fFirstTime = now;
    }
    const double elapsed = now - fStart;
    const double left = RemainingSeconds(iter, now);
    char costText[32];
    std::snprintf(costText, sizeof costText, "%.4f", cost);

    if (fMode == pmLive) {
        // \r back to the line's start, \33[K clears what a longer previous line left.
        fOut << "\r" << Bar(iter, fTotal) << " iter " << iter << "/" << fTotal << "  cost "
             << costText << "  elapsed " << FormatDuration(elapsed) << "  left "
             << FormatDuration(left) << "\33[K" << std::flush;
        fLineOpen = true;
        return;
    }
    const auto tenth = static_cast<int32_t>(static_cast<int64_t>(iter) * cTenths / fTotal);
    if (tenth <= fLastTenth) return;
    fLastTenth = tenth;
    fOut << "iteration " << iter << "/" << fTotal << " ("
         << static_cast<int64_t>(iter) * 100 / fTotal << "%), cost " << costText << ", elapsed "
         << FormatDuration(elapsed) << ", " << FormatDuration(left) << " left\n"
         << std::flush;
}

void TProgressPrinter::Finish() {
    if (fLineOpen) fOut << "\n" << std::flush;
    fLineOpen = false;
}

} // namespace voralin::cli
