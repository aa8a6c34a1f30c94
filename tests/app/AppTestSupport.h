#pragma once
// Support of the window tests: a settings object over a file of its own, message-box and sleep
// recorders, an exchange log that notes the cursor, and a way to act inside a modal dialog that
// a handler opens.

#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/QtHooks.h"
#include "link/ADeviceSet.h"
#include "platform/Hooks.h"
#include "reports/XlsxWorkbook.h"
#include "sim/TempFolder.h"

namespace apptest {

// An exchange log (Log is any log whose AddLine can be overridden) that also keeps the cursor
// the windows showed at each line.
template <typename Log>
class CursorLog : public Log {
public:
    void AddLine(const std::string& line) override {
        const QCursor* cursor = QApplication::overrideCursor();
        shapes.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
        Log::AddLine(line);
    }
    std::vector<Qt::CursorShape> shapes;
};

// A fresh folder, removed with everything in it at the end.
class TempFolder : public sim::TempFolder {
public:
    TempFolder() : sim::TempFolder("tlk-app") {}
};

// Records message boxes and answers OK.
class MessageBoxes {
public:
    struct Shown {
        std::string text, caption;
    };
    MessageBoxes() {
        old_ = platform::SetMessageBoxHook(
            [this](const std::string& text, const std::string& caption, unsigned) {
                shown.push_back({text, caption});
                return static_cast<int>(platform::IdOk);
            });
    }
    ~MessageBoxes() { platform::SetMessageBoxHook(old_); }
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;
    std::vector<Shown> shown;

private:
    platform::MessageBoxHook old_;
};

// Sleeps return at once and are counted by their length.
class Sleeps {
public:
    Sleeps() {
        old_ = platform::SetSleepHook([this](unsigned ms) { made.push_back(ms); });
    }
    ~Sleeps() { platform::SetSleepHook(old_); }
    Sleeps(const Sleeps&) = delete;
    Sleeps& operator=(const Sleeps&) = delete;
    long Count(unsigned ms) const { return std::count(made.begin(), made.end(), ms); }
    std::vector<unsigned> made;

private:
    platform::SleepHook old_;
};

// The program's own platform hooks (real message boxes, the Qt message pump, posted messages,
// the desktop opener) for the life of the object; the previous hooks come back afterwards.
class ProgramHooks {
public:
    ProgramHooks()
        : post_(platform::SetPostMessageHook({})),
          pump_(platform::SetProcessMessagesHook({})),
          box_(platform::SetMessageBoxHook({})),
          beep_(platform::SetBeepHook({})),
          show_(SetShowWorkbookHook({})) {
        InstallQtHooks();
    }
    ~ProgramHooks() {
        platform::SetPostMessageHook(post_);
        platform::SetProcessMessagesHook(pump_);
        platform::SetMessageBoxHook(box_);
        platform::SetBeepHook(beep_);
        SetShowWorkbookHook(show_);
    }
    ProgramHooks(const ProgramHooks&) = delete;
    ProgramHooks& operator=(const ProgramHooks&) = delete;

private:
    platform::PostMessageHook post_;
    platform::ProcessMessagesHook pump_;
    platform::MessageBoxHook box_;
    platform::BeepHook beep_;
    ShowWorkbookHook show_;
};

// The controls of `names` in the order Tab first reaches them within `window`; a control counts
// as the nearest of its ancestors (itself included) that `names` holds.
inline std::vector<std::string> TabOrder(QWidget* window, const std::vector<std::string>& names) {
    std::vector<std::string> order;
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus))
            continue;
        for (QWidget* named = w; named != nullptr && named != window;
             named = named->parentWidget()) {
            const std::string name = named->objectName().toStdString();
            if (std::find(names.begin(), names.end(), name) == names.end())
                continue;
            if (std::find(order.begin(), order.end(), name) == order.end())
                order.push_back(name);
            break;
        }
    }
    return order;
}

// Runs `action` on the modal dialog of type T that a handler opens, once the event loop of its
// exec runs; gives up after a few seconds.
template <class T>
void WhenModal(std::function<void(T*)> action, int triesLeft = 500) {
    QTimer::singleShot(triesLeft == 500 ? 0 : 10, [action, triesLeft] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            action(dialog);
            return;
        }
        if (triesLeft > 0)
            WhenModal<T>(action, triesLeft - 1);
    });
}

}  // namespace apptest
