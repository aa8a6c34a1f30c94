// The program's platform hooks: posted messages reach their window on the window thread, in the
// order posted, and never a window that has gone; the message pump runs pending events.

#include "app/QtHooks.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QMessageBox>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "platform/Hooks.h"
#include "reports/XlsxWorkbook.h"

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

// Stands for the desktop's opener of local files.
class Opener : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened.push_back(url); }
};

}  // namespace

TEST_F(QtHooksTest, AWorkbookSavedUnderARelativeNameReachesTheDesktopAsAnAbsoluteFileUrl) {
    apptest::TempFolder folder;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    Opener opener;
    QDesktopServices::setUrlHandler("file", &opener, "Open");

    ShowWorkbookFile("00123d150308-150301.xlsx");

    QDesktopServices::unsetUrlHandler("file");
    std::filesystem::current_path(before);
    ASSERT_EQ(1u, opener.opened.size());
    const QUrl& url = opener.opened[0];
    EXPECT_EQ("file://" + folder.Path().string() + "/00123d150308-150301.xlsx",
              url.toString().toStdString());
}

#include "QtHooksTest.moc"
