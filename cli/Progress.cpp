#include "cli/Progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace voralin::cli {

namespace {

constexpr int32_t cBarWidth = 24;
// Narrower than this, a bar tells nothing.
constexpr int32_t cMinBarWidth = 5;
constexpr int32_t cTenths = 10;
// A terminal of unknown width is taken to have the classic 80 columns.
constexpr int32_t cDefaultColumns = 80;

std::string Bar(int32_t iter, int32_t total, int32_t barWidth) {
    const int32_t filled = static_cast<int32_t>(static_cast<int64_t>(iter) * barWidth / total);
    std::string bar(barWidth + 2, '-');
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
                                   TClock clock, TWidth width)
    : fOut(out), fMode(mode), fTotal(totalIter > 0 ? totalIter : 1), fClock(std::move(clock)),
      fWidth(std::move(width)), fStart(fClock()) {}

std::string TProgressPrinter::LiveLine(int32_t iter, const char* cost, double elapsed,
                                       double left) const {
    const int32_t asked = fWidth ? fWidth() : 0;
    const int32_t columns = asked > 0 ? asked : cDefaultColumns;
    // The last column stays free: writing it makes some terminals wrap at once.
    const auto room = static_cast<size_t>(std::max(1, columns - 1));
    const std::string iters = "iter " + std::to_string(iter) + "/" + std::to_string(fTotal);
    const std::string parts[] = {"  cost " + std::string(cost),
                                 "  elapsed " + FormatDuration(elapsed),
                                 "  left " + FormatDuration(left)};
    bool shown[] = {true, true, true};
    const auto text = [&] {
        std::string s = iters;
        for (size_t i = 0; i < std::size(parts); ++i)
            if (shown[i]) s += parts[i];
        return s;
    };
    // What gives way when the line is too long: the elapsed time first, the cost last.
    for (const size_t drop : {size_t{1}, size_t{2}, size_t{0}})
        if (text().size() > room) shown[drop] = false;
    std::string line = text();
    if (line.size() > room) line.resize(room);
    // The bar takes what is left, up to its full width.
    const auto free = static_cast<int32_t>(room - line.size()) - 3;
    if (free >= cMinBarWidth) line = Bar(iter, fTotal, std::min(cBarWidth, free)) + " " + line;
    return line;
}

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
        fOut << "\r" << LiveLine(iter, costText, elapsed, left) << "\33[K" << std::flush;
        fLineOpen = true;
        return;
    }
    const auto tenth = static_cast<int32_t>(static_cast<int64_t>(iter) * cTenths / fTotal);
    // The first report says at once how fast the run goes; the last one how it ended.
    const bool first = fFirstIter == iter;
    if (!first && iter < fTotal && (tenth <= fLastTenth || now - fLastLineTime < cMinPlainSeconds))
        return;
    fLastTenth = tenth;
    fLastLineTime = now;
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
