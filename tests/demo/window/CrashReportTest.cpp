#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <stdexcept>

#include "demo/CrashReport.h"

using namespace voralin::demo;

namespace {

// A handler that fails, as a faulty window handler would.
class TFailingObject final : public QObject {
protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("handler failed");
        return QObject::event(e);
    }
};

} // namespace

TEST(CrashReport, AnEscapingExceptionShowsTheBoxWhoseOneButtonEndsTheProgram) {
    auto* app = dynamic_cast<TVoralinApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    ASSERT_FALSE(app->Crashed());

    TFailingObject failing;
    QString text;
    QString detail;
    QStringList buttons;
    // Looks for the box while it is up (its own loop runs the timer) and presses its button.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        watch.stop();
        text = box->text();
        detail = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        box->buttons().front()->click();
    });
    watch.start(10);

    QEventLoop loop;
    QTimer::singleShot(30'000, &loop, [&] { loop.exit(99); });
    QCoreApplication::postEvent(&failing, new QEvent(QEvent::User));
    // The program's loop stands for the main one: the report ends it with exit code 1.
    EXPECT_EQ(loop.exec(), 1);
    EXPECT_EQ(text, QStringLiteral("An error occurred in the application."));
    EXPECT_EQ(buttons.size(), 1) << buttons.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(detail, QStringLiteral("handler failed"));
    EXPECT_TRUE(app->Crashed());
}
