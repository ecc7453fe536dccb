// voralin-demo: the t-SNE window.
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "voralin/core/Version.h"

#include "demo/CrashReport.h"
#include "demo/ufrmTSNE.h"

namespace {

// Exit code when there is no display to open the window on.
constexpr int cNoDisplayExit = 2;

constexpr char cNoDisplayHint[] =
    "voralin-demo: no display to open the window on; run it in a desktop session (X11 or "
    "Wayland, DISPLAY or WAYLAND_DISPLAY set), or set QT_QPA_PLATFORM=offscreen to run it "
    "without showing anything\n";

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

[[noreturn]] void NoDisplay() {
    std::fputs(cNoDisplayHint, stderr);
    std::fflush(stderr);
    std::_Exit(cNoDisplayExit);
}

QtMessageHandler gQtHandler = nullptr;

// While the platform starts: a display that cannot be reached ends in the hint alone, not in
// the toolkit's warning and abort. Other platforms of a fallback list still get their turn.
void PlatformStartHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type == QtFatalMsg) NoDisplay();
    if (msg.contains(QLatin1String("could not connect to display")) ||
        msg.contains(QLatin1String("Could not load the Qt platform plugin")))
        return;
    if (gQtHandler != nullptr) gQtHandler(type, ctx, msg);
}

// --version and --help answer without a display; everything else goes to the toolkit.
bool AnswerInfoOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("voralin-demo %s\n", voralin::Version());
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: voralin-demo\n\n"
                        "Opens the t-SNE window: create a dataset (two Gaussian clusters or two "
                        "rings),\nchoose perplexity and iterations, click Calc and watch the "
                        "embedding form.\nFor t-SNE on your own data without a window, see "
                        "voralin-tsne --help.\n");
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (AnswerInfoOption(argc, argv)) return 0;
    // An explicit platform (offscreen, say) is the user's choice; otherwise a display must exist.
    if (!Set("QT_QPA_PLATFORM") && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) NoDisplay();

    gQtHandler = qInstallMessageHandler(PlatformStartHandler);
    voralin::demo::TVoralinApplication app(argc, argv);
    qInstallMessageHandler(gQtHandler);

    try {
        voralin::demo::TfrmTSNE frmTSNE;
        frmTSNE.show();
        if (app.Crashed()) return 1;
        return app.exec();
    } catch (const std::exception& e) {
        // The window's creation failed outside any event handler.
        app.ReportCrash(e.what());
    } catch (...) {
        app.ReportCrash(nullptr);
    }
    return 1;
}
