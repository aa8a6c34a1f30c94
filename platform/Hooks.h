#pragma once
// Replaceable stand-ins for the window system's services that the device and report code calls.
// Tests install recording hooks; the Qt program installs hooks that reach its windows.

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// --- Sleep: every wait of the device code goes through here, never a direct sleep. ---
using SleepHook = std::function<void(unsigned milliseconds)>;
void Sleep(unsigned milliseconds);
// Installs a hook and returns the previous one; an empty hook restores the real sleep.
SleepHook SetSleepHook(SleepHook hook);

// --- Beep: the default system beep. ---
using BeepHook = std::function<void()>;
void Beep();
BeepHook SetBeepHook(BeepHook hook);

// --- Message box: modal, OK button unless flags say otherwise. Returns the button pressed. ---
enum MessageBoxFlags : unsigned {
    MbOk = 0x0,
    MbOkCancel = 0x1,
    MbYesNo = 0x4,
    MbIconError = 0x10,
    MbIconQuestion = 0x20,
    MbIconWarning = 0x30,
    MbIconInformation = 0x40,
};
enum MessageBoxResult : int { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };
using MessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;
int MessageBox(const std::string& text, const std::string& caption, unsigned flags = MbOk);
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

// --- "Process pending messages": long loops of the window thread call this between steps. ---
using ProcessMessagesHook = std::function<void()>;
void ProcessMessages();
ProcessMessagesHook SetProcessMessagesHook(ProcessMessagesHook hook);

// --- Posted window messages. A window that takes posted messages implements MessageTarget;
// posting may happen from any thread, the target decides how to get to its own thread. ---
constexpr unsigned WM_USER = 0x0400;

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) = 0;
};

using PostMessageHook = std::function<void(MessageTarget* target, unsigned message,
                                           std::intptr_t wParam, std::intptr_t lParam)>;
// Without a hook the message is handed to the target at once (on the calling thread); a null
// target takes nothing.
void PostMessage(MessageTarget* target, unsigned message, std::intptr_t wParam,
                 std::intptr_t lParam);
PostMessageHook SetPostMessageHook(PostMessageHook hook);

}  // namespace platform
