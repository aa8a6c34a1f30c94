#include "platform/Hooks.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

// One lock for every hook: installing is rare, and a call only copies the hook under the lock
// and runs it outside, so a hook may itself sleep, post or install another hook.
std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

template <typename Hook>
Hook Exchange(Hook& slot, Hook hook) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook previous = std::move(slot);
    slot = std::move(hook);
    return previous;
}

template <typename Hook>
Hook Current(const Hook& slot) {
    std::lock_guard<std::mutex> lock(HookMutex());
    return slot;
}

// Function-local, so that a hook installed while other files are still being initialised is
// not wiped out by the construction of its slot.
struct Slots {
    SleepHook sleep;
    BeepHook beep;
    MessageBoxHook messageBox;
    ProcessMessagesHook processMessages;
    PostMessageHook postMessage;
};

Slots& Hooks() {
    static Slots slots;
    return slots;
}

}  // namespace

void Sleep(unsigned milliseconds) {
    if (SleepHook hook = Current(Hooks().sleep)) {
        hook(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

SleepHook SetSleepHook(SleepHook hook) {
    return Exchange(Hooks().sleep, std::move(hook));
}

void Beep() {
    if (BeepHook hook = Current(Hooks().beep)) {
        hook();
    }
    // Without a hook the beep is silent: a console or test run has no one to hear it.
}

BeepHook SetBeepHook(BeepHook hook) {
    return Exchange(Hooks().beep, std::move(hook));
}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (MessageBoxHook hook = Current(Hooks().messageBox)) {
        return hook(text, caption, flags);
    }
    // Before the windows exist there is nobody to ask: the text goes to the console and the
    // box counts as confirmed.
    (void)flags;
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return IdOk;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    return Exchange(Hooks().messageBox, std::move(hook));
}

void ProcessMessages() {
    if (ProcessMessagesHook hook = Current(Hooks().processMessages)) {
        hook();
    }
}

ProcessMessagesHook SetProcessMessagesHook(ProcessMessagesHook hook) {
    return Exchange(Hooks().processMessages, std::move(hook));
}

void PostMessage(MessageTarget* target, unsigned message, std::intptr_t wParam,
                 std::intptr_t lParam) {
    if (PostMessageHook hook = Current(Hooks().postMessage)) {
        hook(target, message, wParam, lParam);
        return;
    }
    if (target != nullptr) {
        target->OnPostedMessage(message, wParam, lParam);
    }
}

PostMessageHook SetPostMessageHook(PostMessageHook hook) {
    return Exchange(Hooks().postMessage, std::move(hook));
}

}  // namespace platform
