// What the window tests share: finding the window's controls, watching its progress messages,
// waiting for a calculation.
#pragma once

#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QString>
#include <QtTest/QTest>
#include <cstdint>
#include <vector>

#include "demo/TSNEEvents.h"
#include "demo/ufrmTSNE.h"

namespace voralin::testing {

// The named control of the window; fails the test when it is missing.
template <typename T>
T* Control(const QObject& w, const char* name) {
    T* c = w.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(c, nullptr) << "no control " << name;
    return c;
}

// Records every progress message as the window receives it (before its handler runs).
class TProgressRecorder final : public QObject {
public:
    struct TMessage {
        intptr_t WParam;
        intptr_t LParam;
        int32_t Iter;
    };

    explicit TProgressRecorder(QObject& target) { target.installEventFilter(this); }

    std::vector<TMessage> Messages;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == demo::WM_TSNEPROGRESS) {
            const auto& msg = static_cast<const demo::TTSNEProgressEvent&>(*e);
            Messages.push_back({msg.WParam, msg.LParam, msg.Iter});
        }
        return QObject::eventFilter(watched, e);
    }
};

// Processes events until the window has taken the end of its calculation (at most a minute).
inline bool WaitForCalculation(const demo::TfrmTSNE& w) {
    return QTest::qWaitFor([&] { return !w.Calculating(); }, 60'000);
}

} // namespace voralin::testing
