// The crash report: an exception that escapes a handler on the window thread ends the program
// through a box with one close button, never through std::terminate.
#pragma once

#include <QApplication>

namespace voralin::demo {

inline constexpr char cCrashText[] = "An error occurred in the application.";

// The program's application object: it delivers every event inside a guard that reports an
// escaping exception and then ends the event loop with exit code 1.
class TVoralinApplication final : public QApplication {
public:
    TVoralinApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the crash box for the exception being handled (modal, one close button) and asks the
    // event loop to end. An exception while the box is up is only noted: one box at a time.
    void ReportCrash(const char* detail);
    // True once a crash was reported: main returns without entering (or re-entering) the loop.
    bool Crashed() const noexcept { return fCrashed; }

private:
    bool fCrashed = false;
    bool fReporting = false;
};

} // namespace voralin::demo
