/*
 * Runs the program from its arguments to its exit code. RunProgram joins the command line, creates
 * the Qt application, installs the hooks and loads the settings that hold for the whole run, then
 * takes one of two paths: the archive-file window alone, or the main window with its helper
 * windows. The global window pointers only refer to these objects; ownership lies with a local
 * unique_ptr, and they are cleared when the windows go.
 */
#include "app/StartUp.h"

#include <QApplication>
#include <QLocale>
#include <exception>
#include <memory>

#include "app/DeviceChoice.h"
#include "app/QtHooks.h"
#include "app/ServiceAccess.h"
#include "app/TForm2.h"
#include "app/TForm4.h"
#include "app/TFormMain.h"
#include "platform/NumberText.h"
#if __has_include("app/Arc.h")
#include "app/Arc.h"
#define TELKORA_HAS_ARCHIVE_DIALOG 1
#endif
#if __has_include("app/FileArchive.h")
#include "app/FileArchive.h"
#define TELKORA_HAS_ARCHIVE_FILE_WINDOW 1
#endif
#if __has_include("app/Change.h")
#include "app/Change.h"
#define TELKORA_HAS_CHANGE_DIALOG 1
#endif

std::string CommandLine;
std::string ServiceAccessCode = DefaultServiceAccessCode;

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        // Only a first argument of exactly "-o" takes this path. No blank is added, because the
        // window drops two characters and two quotes, and a blank would remain as the start of the
        // file name.
        if (i == 2 && line == "-o") {
            line += '"' + argument + '"';
            continue;
        }
        if (!line.empty())
            line += ' ';
        if (argument.find(' ') != std::string::npos)
            line += '"' + argument + '"';
        else
            line += argument;
    }
    return line;
}

void UseLocaleDecimalSeparator() {
    // The default locale is the user's unless something has set another.
    const QString point = QLocale().decimalPoint();
    // The separator is handed over as a single char, so only a one-character ASCII point or comma
    // fits.
    if (point.size() == 1 && point.at(0).unicode() < 0x80)
        platform::SetDecimalSeparator(static_cast<char>(point.at(0).unicode()));
}

int RunProgram(int argc, char** argv) {
    // Joined before QApplication is made, because its constructor removes the arguments it
    // recognises from argv.
    CommandLine = JoinCommandLine(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    // The program ends when the main window closes, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallQtHooks();
    UseLocaleDecimalSeparator();
    ServiceAccessCode = LoadServiceAccessCode(ServiceAccessCodePath());

    if (IsArchiveFileMode(CommandLine)) {
#if TELKORA_HAS_ARCHIVE_FILE_WINDOW
        // The archive-file window alone; closing it ends the program.
        QApplication::setQuitOnLastWindowClosed(true);
        std::unique_ptr<TForm5> window;
        try {
            // The window keeps a reference to CommandLine and edits it in place, so the string has
            // to outlive it.
            window = std::make_unique<TForm5>(CommandLine);
        } catch (const std::exception& error) {
            ShowApplicationError(error.what());
            return 0;
        }
        Form5 = window.get();
        window->show();
        QApplication::exec();
        window.reset();
        Form5 = nullptr;
#endif
        return 0;
    }

    std::unique_ptr<TFormMain> main;
    try {
        // The main window comes first, as the others receive it as their owner.
        main = std::make_unique<TFormMain>();
        FormMain = main.get();
        Form4 = new TForm4(FormMain);
#if TELKORA_HAS_ARCHIVE_DIALOG
        Form3 = new TForm3(FormMain);
#endif
#if TELKORA_HAS_CHANGE_DIALOG
        OKBottomDlg = new TOKBottomDlg(FormMain);
#endif
        Form2 = new TForm2(FormMain);
        Form2->show();
    } catch (const std::exception& error) {
        // Here the pointers are cleared before the main window is destroyed, so that none of them
        // still names a window while the error box is shown.
        Form2 = nullptr;
        Form4 = nullptr;
#if TELKORA_HAS_ARCHIVE_DIALOG
        Form3 = nullptr;
#endif
#if TELKORA_HAS_CHANGE_DIALOG
        OKBottomDlg = nullptr;
#endif
        FormMain = nullptr;
        main.reset();
        ShowApplicationError(error.what());
        return 0;
    }
    // Quitting on the last closed window is off on this path, so this connection is what ends the
    // message loop.
    QObject::connect(FormMain, &TFormMain::Closed, &application, &QApplication::quit);
    FormMain->show();
    QApplication::exec();

    // The windows made for the run go with the main window that owns them.
    main.reset();
    Form2 = nullptr;
    Form4 = nullptr;
#if TELKORA_HAS_ARCHIVE_DIALOG
    Form3 = nullptr;
#endif
#if TELKORA_HAS_CHANGE_DIALOG
    OKBottomDlg = nullptr;
#endif
    return 0;
}
