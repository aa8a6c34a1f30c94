// The program's platform hooks: posted messages reach their window on the window thread, in the
// order posted, and never a window that has gone; the message pump runs pending events.

#include "app/QtHooks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "platform/Hooks.h"
#include "reports/XlsxWorkbook.h"
#include "sim/WindowTestSupport.h"

namespace {

class Target : public QObject, public platform::MessageTarget {
public:
    void OnPostedMessage(unsigned message, std::intptr_t wParam, std::intptr_t) override {
        received.push_back({message, wParam});
        onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    }
    std::vector<std::pair<unsigned, std::intptr_t>> received;
    bool onWindowThread = true;
};

// Installs the program's hooks for the test and puts the previous ones back.
class QtHooksTest : public ::testing::Test {
private:
    apptest::ProgramHooks hooks_;
};

}  // namespace

TEST_F(QtHooksTest, MessagesPostedFromAnotherThreadArriveInOrderOnTheWindowThread) {
    Target target;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            platform::PostMessage(&target, platform::WM_USER + 400, i, 0);
    });
    worker.join();
    EXPECT_TRUE(target.received.empty());  // queued until the window thread takes them
    platform::ProcessMessages();
    ASSERT_EQ(target.received.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(target.received[std::size_t(i)].second, i);
    EXPECT_TRUE(target.onWindowThread);
}

TEST_F(QtHooksTest, AMessageForAWindowThatHasGoneIsDropped) {
    Target* gone = new Target;
    platform::PostMessage(gone, platform::WM_USER + 1, 7, 0);
    delete gone;
    platform::ProcessMessages();  // must not reach the deleted window
    Target alive;
    platform::PostMessage(&alive, platform::WM_USER + 1, 8, 0);
    platform::ProcessMessages();
    EXPECT_EQ(alive.received.size(), 1u);
}

TEST_F(QtHooksTest, ThePumpRunsPendingEventsOnlyOnTheWindowThread) {
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    std::thread([] { platform::ProcessMessages(); }).join();
    QThread::msleep(5);
    EXPECT_FALSE(ran);
    platform::ProcessMessages();
    EXPECT_TRUE(ran);
}

// A box whose meaning is in its caption (the workbook-open failure: the text is only the path)
// must show the caption whole in its title bar.
TEST_F(QtHooksTest, AMessageBoxIsWideEnoughForItsWholeCaption) {
    const std::string caption = "Ошибка открытия книги Microsoft Excel!";
    int width = 0, captionWidth = 0;
    apptest::WhenModal<QMessageBox>([&](QMessageBox* box) {
        width = box->width();
        captionWidth = QFontMetrics(box->font()).horizontalAdvance(box->windowTitle());
        box->accept();
    });
    platform::MessageBox("/tmp/a.xlsx", caption, platform::MbOk);
    // Beside the caption the title bar holds the window's icon and its buttons.
    EXPECT_GE(width, captionWidth + 100);
}

namespace {

// The desktop's opener of local files, as the program finds it on the search path: it logs the
// file it was asked to open and ends with the given status (a desktop without an application
// for the file's type ends with 3 and a note on standard error).
class DesktopOpener {
public:
    explicit DesktopOpener(int status) : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        const auto script = folder_.Path() / "xdg-open";
        std::ofstream(script)
            << "#!/bin/sh\n"
               "printf '%s\\n' \"$1\" >> '"
            << Log().string()
            << "'\n"
               "[ "
            << status
            << " -eq 0 ] || echo \"xdg-open: no method available for opening '$1'\" >&2\n"
               "exit "
            << status << "\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::setenv("PATH", (folder_.Path().string() + ":" + oldPath_).c_str(), 1);
    }
    ~DesktopOpener() { ::setenv("PATH", oldPath_.c_str(), 1); }
    std::filesystem::path Log() const { return folder_.Path() / "opened.txt"; }
    std::string Opened() const {
        std::ifstream in(Log());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    apptest::TempFolder folder_;
    std::string oldPath_;
};

// Pumps the window thread until the opener has run and what it ended with has been seen.
template <typename Done>
void WaitFor(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST_F(QtHooksTest, AWorkbookSavedUnderARelativeNameReachesTheDesktopAsAnAbsolutePath) {
    apptest::TempFolder folder;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    DesktopOpener opener(0);

    ShowWorkbookFile("00123d150308-150301.xlsx");

    std::filesystem::current_path(before);
    WaitFor([&] { return !opener.Opened().empty(); });
    EXPECT_EQ(folder.Path().string() + "/00123d150308-150301.xlsx\n", opener.Opened());
}

// No application opens the workbook: the user is told where it was saved rather than left
// with a note on standard error.
TEST_F(QtHooksTest, AWorkbookNoApplicationOpensIsNamedByItsFullPath) {
    struct Case {
        int status;
        bool told;
    };
    for (const Case c : {Case{3, true}, Case{4, true}, Case{0, false}}) {
        SCOPED_TRACE(c.status);
        sim::MessageBoxRecorder boxes;
        DesktopOpener opener(c.status);
        const std::string path = "/tmp/tlk-reports/00123d150308-150301.xlsx";

        ShowWorkbookFile(path);

        WaitFor([&] { return !opener.Opened().empty(); });
        ASSERT_EQ(path + "\n", opener.Opened());
        if (!c.told) {
            // The opener's end has been seen well before this.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            WaitFor([&] { return std::chrono::steady_clock::now() > until; });
            EXPECT_TRUE(boxes.shown.empty());
            continue;
        }
        WaitFor([&] { return !boxes.shown.empty(); });
        ASSERT_EQ(1u, boxes.shown.size());
        EXPECT_NE(std::string::npos, boxes.shown[0].text.find(path)) << boxes.shown[0].text;
    }
}

