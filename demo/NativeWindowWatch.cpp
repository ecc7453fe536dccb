#include "demo/NativeWindowWatch.h"

#include <QCoreApplication>
#include <QWidget>
#include <xcb/xcb.h>

namespace voralin::demo {

TNativeWindowWatch::TNativeWindowWatch(const QWidget& window, std::function<void()> onGone)
    : fWindow(window), fOnGone(std::move(onGone)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TNativeWindowWatch::~TNativeWindowWatch() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TNativeWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                           qintptr* /*result*/) {
    if (fGone || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events another client sent; a destruction is one either way.
    if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
    const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
    // internalWinId: 0 while the window has no native window, never creates one.
    const WId own = fWindow.internalWinId();
    if (own == 0 || destroyed->window != own) return false;
    fGone = true;
    if (fOnGone) fOnGone();
    return false;
}

} // namespace voralin::demo
