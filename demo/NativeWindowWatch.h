// Notices when the display server destroys a window's native window behind the toolkit's back
// (xdotool windowclose, a session or window manager): the toolkit takes no notice and the
// program would run on for ever without a window.
#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>

class QWidget;

namespace voralin::demo {

class TNativeWindowWatch final : public QAbstractNativeEventFilter {
public:
    // Watches window's native window on X11 (nothing to watch elsewhere); onGone runs on the
    // window thread, once, after the native window is gone. Installs itself on the application.
    TNativeWindowWatch(const QWidget& window, std::function<void()> onGone);
    ~TNativeWindowWatch() override;
    TNativeWindowWatch(const TNativeWindowWatch&) = delete;
    TNativeWindowWatch& operator=(const TNativeWindowWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    const QWidget& fWindow;
    std::function<void()> fOnGone;
    bool fGone = false;
};

} // namespace voralin::demo
