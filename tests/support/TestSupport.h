#pragma once

// Shared by the application tests: a main() that runs the tests under the
// program's own QApplication, a watcher that reads and dismisses the real
// message boxes the program shows, and a bounded pump over HandleMessage.

#include "app/Application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

#define TAMOR_TEST_MAIN(TestClass)                                                                                     \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TQtApplication app(argc, argv);                                                                                \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

struct SeenBox
{
    QString text;
    QString title;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
};

// Looks for visible message boxes every few milliseconds (its timer also runs
// inside their modal loops), records them and presses their OK button.
class MessageBoxWatcher : public QObject
{
public:
    MessageBoxWatcher()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }

    QList<SeenBox> seen;
    // Runs while a box just seen is still up, before it is dismissed.
    std::function<void()> onBox;

private:
    void poll()
    {
        const auto widgets = QApplication::topLevelWidgets();
        for (QWidget *widget : widgets) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible())
                continue;
            seen.append({box->text(), box->windowTitle(), box->icon(), box->standardButtons()});
            if (onBox)
                onBox();
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        }
    }

    QTimer timer_;
};

// Calls HandleMessage until the condition holds or the time is up. Only the
// deadline wakes the loop on its own, by a precise timer armed again should
// it come early: a coarse timer may fire before its time, and a loop that
// then slept on could overrun its end by whatever the next timer is away. A
// wait of the program that nothing ends stalls here, and the test fails by
// its bound instead of being woken out of it.
template <class Condition>
bool handleMessagesUntil(Condition condition, int timeoutMs = 10000)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    while (!condition()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        if (!wake.isActive()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            wake.start(int(std::max<std::int64_t>(1, left)));
        }
        Application->HandleMessage();
    }
    return true;
}

// Visible top-level windows other than message boxes.
inline int visibleWindows()
{
    int count = 0;
    const auto widgets = QApplication::topLevelWidgets();
    for (const QWidget *widget : widgets)
        if (widget->isVisible() && !qobject_cast<const QMessageBox *>(widget))
            ++count;
    return count;
}
