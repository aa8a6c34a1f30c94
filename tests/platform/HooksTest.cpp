#include "platform/Hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/SerialPort.h"

namespace {

using namespace platform;

struct RecordingTarget : MessageTarget {
    std::vector<unsigned> messages;
    std::intptr_t lastW = 0;
    std::intptr_t lastL = 0;
    void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override {
        messages.push_back(message);
        lastW = wParam;
        lastL = lParam;
    }
};

// Each hook: install one, see it called, install a second and get the first back, then put the
// original back and see that the second is no longer called.
TEST(Hooks, EveryHookCanBeReplacedAndRestored) {
    std::vector<std::string> calls;

    const SleepHook oldSleep =
        SetSleepHook([&](unsigned ms) { calls.push_back("sleep " + std::to_string(ms)); });
    const BeepHook oldBeep = SetBeepHook([&] { calls.push_back("beep"); });
    const MessageBoxHook oldBox =
        SetMessageBoxHook([&](const std::string& text, const std::string& caption, unsigned flags) {
            calls.push_back("box " + caption + ":" + text + ":" + std::to_string(flags));
            return static_cast<int>(IdNo);
        });
    const ProcessMessagesHook oldPump = SetProcessMessagesHook([&] { calls.push_back("pump"); });
    const PostMessageHook oldPost =
        SetPostMessageHook([&](MessageTarget*, unsigned message, std::intptr_t w, std::intptr_t l) {
            calls.push_back("post " + std::to_string(message) + " " + std::to_string(w) + " " +
                            std::to_string(l));
        });
    const ModemControlHook oldModem = SetModemControlHook([&](int fd, ModemLine line, bool raise) {
        calls.push_back("modem " + std::to_string(fd) +
                        (line == ModemLine::Rts ? " rts " : " dtr ") + (raise ? "up" : "down"));
        return true;
    });

    RecordingTarget target;
    platform::Sleep(250);
    Beep();
    EXPECT_EQ(platform::MessageBox("Нет ответа", "Ошибка", MbYesNo | MbIconQuestion), IdNo);
    ProcessMessages();
    platform::PostMessage(&target, WM_USER + 5, 3, -4);
    EXPECT_TRUE(target.messages.empty()) << "the hook takes the message instead of the target";
    const std::vector<std::string> expected = {
        "sleep 250", "beep", "box Ошибка:Нет ответа:36", "pump", "post 1029 3 -4",
    };
    EXPECT_EQ(calls, expected);

    // The second install returns the first hook, which still works when called directly.
    calls.clear();
    SleepHook first = SetSleepHook([&](unsigned) { calls.push_back("second sleep"); });
    ASSERT_TRUE(first);
    first(1);
    platform::Sleep(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"sleep 1", "second sleep"}));
    ModemControlHook firstModem = SetModemControlHook(oldModem);
    ASSERT_TRUE(firstModem);
    EXPECT_TRUE(firstModem(9, ModemLine::Rts, true));
    EXPECT_EQ(calls.back(), "modem 9 rts up");

    // Back to what was there before the test.
    SetSleepHook(oldSleep);
    SetBeepHook(oldBeep);
    SetMessageBoxHook(oldBox);
    SetProcessMessagesHook(oldPump);
    SetPostMessageHook(oldPost);
    calls.clear();
    const auto start = std::chrono::steady_clock::now();
    platform::Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    Beep();
    ProcessMessages();
    platform::PostMessage(&target, WM_USER, 1, 2);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(target.messages, std::vector<unsigned>{WM_USER}) << "the target has it again";
}

TEST(Hooks, DefaultsDeliverPostedMessagesAndConfirmBoxes) {
    RecordingTarget target;
    platform::PostMessage(&target, WM_USER + 1, 7, 8);
    platform::PostMessage(nullptr, WM_USER + 2, 0, 0);  // nobody takes it, nothing breaks
    EXPECT_EQ(target.messages, std::vector<unsigned>{WM_USER + 1});
    EXPECT_EQ(target.lastW, 7);
    EXPECT_EQ(target.lastL, 8);

    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::MessageBox("COM порт", "Ошибка"), IdOk);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("COM порт"), std::string::npos);
}

// Report threads sleep and post while the window thread installs hooks; a hook that is swapped
// out while a call copies it must neither crash nor be half-installed.
TEST(Hooks, InstallingWhileOtherThreadsCallIsSafe) {
    std::atomic<int> slept{0};
    const SleepHook old = SetSleepHook([&](unsigned) { ++slept; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            while (!stop) {
                platform::Sleep(1);
            }
        });
    }
    // Keep swapping until the callers have made plenty of calls through swapped hooks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int installs = 0;
    while ((slept < 2000 || installs < 2000) && std::chrono::steady_clock::now() < deadline) {
        SetSleepHook([&](unsigned) { ++slept; });
        ++installs;
    }
    stop = true;
    for (auto& t : callers) {
        t.join();
    }
    SetSleepHook(old);
    EXPECT_GE(slept.load(), 2000);
}

}  // namespace
