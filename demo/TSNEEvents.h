// The messages the calculation thread posts to the window. Each carries what it announces, so
// the window never reads a value the other thread is still writing.
#pragma once

#include <QEvent>
#include <cstdint>
#include <string>
#include <utility>

#include "voralin/matrix/Matrix.h"

namespace voralin::demo {

// Progress of the calculation: WParam 1 at the last iteration, else 0; LParam 0.
inline constexpr QEvent::Type WM_TSNEPROGRESS = static_cast<QEvent::Type>(0x807B);
// The calculation thread has ended; the next number after the progress message.
inline constexpr QEvent::Type WM_TSNEDONE = static_cast<QEvent::Type>(0x807C);

class TTSNEProgressEvent final : public QEvent {
public:
    TTSNEProgressEvent(intptr_t wParam, uint64_t run, int32_t iter, double cost, IMatrix yMap,
                       int64_t posted)
        : QEvent(WM_TSNEPROGRESS), WParam(wParam), Run(run), Iter(iter), Cost(cost),
          YMap(std::move(yMap)), Posted(posted) {}

    const intptr_t WParam;
    const intptr_t LParam = 0;
    // The calculation that posted it (the window ignores those of a finished one).
    const uint64_t Run;
    const int32_t Iter;
    const double Cost;
    // A copy of the embedding at Iter, owned by this message until the window takes it.
    const IMatrix YMap;
    // The tick counter when the calculation posted it: the time it reports, however late the
    // window shows it.
    const int64_t Posted;
};

class TTSNEDoneEvent final : public QEvent {
public:
    TTSNEDoneEvent(uint64_t run, std::string error)
        : QEvent(WM_TSNEDONE), Run(run), Error(std::move(error)) {}

    const uint64_t Run;
    // The engine's error message; empty when the run completed or was stopped.
    const std::string Error;
};

} // namespace voralin::demo
