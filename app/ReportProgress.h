#pragma once
// What the windows that show an archive read's progress share: stepping a bar, and taking the
// progress messages that the device and the report threads post from any thread.

#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <algorithm>
#include <cstdint>

// A bar of 0 to 100 that starts empty, named as the windows' components are.
inline QProgressBar* MakeProgressBar(QWidget* parent, const char* name) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 100);
    bar->setValue(0);
    return bar;
}

// Steps a progress bar, never past its ends.
inline void StepBar(QProgressBar* bar, int steps) {
    bar->setValue(std::clamp(bar->value() + steps, bar->minimum(), bar->maximum()));
}

// A progress message: the first parameter is the number of steps to add, the second, when not
// zero, the new maximum.
inline void ApplyReportProgress(QProgressBar* bar, std::intptr_t wParam, std::intptr_t lParam) {
    if (lParam != 0)
        bar->setMaximum(int(lParam));
    StepBar(bar, int(wParam));
}

// Runs call(window) on the window's own thread: at once when the caller is on it, otherwise
// queued to it, and not at all once the window is gone.
template <class Window, class Call>
void RunOnWindowThread(Window* window, Call call) {
    if (QThread::currentThread() == window->thread()) {
        call(window);
        return;
    }
    QPointer<Window> alive(window);
    QMetaObject::invokeMethod(
        window,
        [alive, call] {
            if (alive)
                call(alive.data());
        },
        Qt::QueuedConnection);
}
