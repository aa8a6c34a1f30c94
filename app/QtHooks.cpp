#include "app/QtHooks.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <thread>

#include "app/DialogSize.h"
#include "platform/Hooks.h"
#include "reports/XlsxWorkbook.h"

namespace {

// A box whose meaning is in its caption (the workbook-open failure's text is only the path)
// is made wide enough for the caption; the box sizes itself by its text alone. Made once its
// layout is final.
void FitCaption(QMessageBox& box) {
    if (QLayout* layout = box.layout())
        AddWidthFloor(*layout, CaptionRoom(box, box.windowTitle()));
}

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(QApplication::activeWindow());
    box.setText(QString::fromStdString(text));
    // Without a caption of its own the box carries the application's name, as the system's
    // default title does.
    box.setWindowTitle(caption.empty() ? QString::fromUtf8(ApplicationTitle)
                                       : QString::fromStdString(caption));
    switch (flags & 0xF0) {
        case platform::MbIconError:
            box.setIcon(QMessageBox::Critical);
            break;
        case platform::MbIconQuestion:
            box.setIcon(QMessageBox::Question);
            break;
        case platform::MbIconWarning:
            box.setIcon(QMessageBox::Warning);
            break;
        case platform::MbIconInformation:
            box.setIcon(QMessageBox::Information);
            break;
        default:
            break;
    }
    switch (flags & 0x0F) {
        case platform::MbOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            break;
        case platform::MbYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            break;
        default:
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    FitCaption(box);
    // A box shown inside an exchange takes the user's answer: no busy cursor over it.
    QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    const int answer = box.exec();
    QApplication::restoreOverrideCursor();
    switch (answer) {
        case QMessageBox::Cancel:
            return platform::IdCancel;
        case QMessageBox::Yes:
            return platform::IdYes;
        case QMessageBox::No:
            return platform::IdNo;
        default:
            return platform::IdOk;
    }
}

// Tells the user where a workbook was saved that the desktop did not open: no application of
// the desktop takes the file, or the one that did ended in failure.
void ShowUnopenedWorkbook(const std::string& path) {
    auto tell = [path] {
        platform::MessageBox(
            "Книга сохранена в файл:\n" + path + "\nОткрыть её на этом компьютере не удалось.",
            "Ошибка", platform::MbOk | platform::MbIconWarning);
    };
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, tell, Qt::QueuedConnection);
}

// Hands the file to the desktop's opener and tells the user when it opened nothing. The
// opener may run the application until the user closes it, so it is waited for on a thread
// of its own, and it is never ended with the program.
void OpenOnDesktop(const std::string& path) {
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
            ShowUnopenedWorkbook(path);
        return;
    }
    const std::string program = opener.toStdString();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        ShowUnopenedWorkbook(path);
        return;
    }
    std::thread([child, path] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ShowUnopenedWorkbook(path);
    }).detach();
}

// False as well when no application object exists, so callers that then queue to the instance must
// consider that it may be null.
bool OnWindowThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

}  // namespace

void ShowApplicationError(const std::string& text) {
    platform::MessageBox(text, ApplicationTitle, platform::MbOk | platform::MbIconError);
}

void InstallQtHooks() {
    platform::SetMessageBoxHook([](const std::string& text, const std::string& caption,
                                   unsigned flags) -> int {
        if (OnWindowThread())
            return ShowMessageBox(text, caption, flags);
        // Widgets live on the window thread only: another thread waits there for the answer.
        // Once the application has gone there is nobody to ask.
        int result = platform::IdOk;
        if (QCoreApplication::instance() == nullptr)
            return result;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { result = ShowMessageBox(text, caption, flags); },
            Qt::BlockingQueuedConnection);
        return result;
    });
    platform::SetProcessMessagesHook([] {
        if (OnWindowThread())
            QCoreApplication::processEvents();
    });
    platform::SetPostMessageHook([](platform::MessageTarget* target, unsigned message,
                                    std::intptr_t wParam, std::intptr_t lParam) {
        if (target == nullptr)
            return;
        // A window that takes posted messages is a QObject; the message reaches it on its own
        // thread, and not at all once the window is gone.
        auto* object = dynamic_cast<QObject*>(target);
        if (object == nullptr) {
            target->OnPostedMessage(message, wParam, lParam);
            return;
        }
        QPointer<QObject> alive(object);
        QMetaObject::invokeMethod(
            object,
            [alive, target, message, wParam, lParam] {
                if (alive)
                    target->OnPostedMessage(message, wParam, lParam);
            },
            Qt::QueuedConnection);
    });
    platform::SetBeepHook([] {
        if (OnWindowThread())
            QApplication::beep();
        else
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QApplication::beep(); }, Qt::QueuedConnection);
    });
    SetShowWorkbookHook([](const std::string& path) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [path] { OpenOnDesktop(path); },
            OnWindowThread() ? Qt::DirectConnection : Qt::QueuedConnection);
    });
}
