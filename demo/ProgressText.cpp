#include "demo/ProgressText.h"

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <stdexcept>

namespace voralin::demo {

namespace {

// Formats in the "C" locale on this thread while it lives: the window toolkit sets LC_NUMERIC
// from the environment, and the separator is put in afterwards from the toolkit's locale.
class TCLocaleScope {
public:
    TCLocaleScope() : fC(newlocale(LC_NUMERIC_MASK, "C", locale_t(0))) {
        if (fC == locale_t(0)) throw std::runtime_error("Cannot create the C locale");
        fPrevious = uselocale(fC);
    }
    ~TCLocaleScope() {
        uselocale(fPrevious);
        freelocale(fC);
    }
    TCLocaleScope(const TCLocaleScope&) = delete;
    TCLocaleScope& operator=(const TCLocaleScope&) = delete;

private:
    locale_t fC;
    locale_t fPrevious = locale_t(0);
};

} // namespace

std::string ProgressText(int32_t iter, double cost, double elapsedMs,
                         std::string_view decimalSeparator) {
    std::string text;
    {
        TCLocaleScope cLocale;
        // Two passes: a huge cost prints hundreds of digits with "%.4f".
        const int len = std::snprintf(nullptr, 0, cProgressFormat, iter, cost, elapsedMs);
        if (len < 0) throw std::runtime_error("Cannot format the progress text");
        text.resize(static_cast<size_t>(len) + 1);
        std::snprintf(text.data(), text.size(), cProgressFormat, iter, cost, elapsedMs);
        text.resize(static_cast<size_t>(len));
    }
    // The format's own characters hold no '.', so every '.' is a decimal point.
    std::string out;
    out.reserve(text.size() + 2 * decimalSeparator.size());
    for (const char c : text) {
        if (c == '.')
            out += decimalSeparator;
        else
            out += c;
    }
    return out;
}

double ElapsedMilliseconds(int64_t start, int64_t end, int64_t freq) {
    const int64_t ticks = end - start;
    int64_t scaled = 0;
    if (__builtin_mul_overflow(ticks, int64_t{1000}, &scaled))
        return static_cast<double>(ticks) / static_cast<double>(freq) * 1000.0;
    return static_cast<double>(scaled) / static_cast<double>(freq);
}

} // namespace voralin::demo
