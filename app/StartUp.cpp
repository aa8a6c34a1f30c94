#include "app/StartUp.h"

#include <QApplication>
#include <exception>
#include <memory>

#include "app/DeviceChoice.h"
#include "app/QtHooks.h"
#include "app/ServiceAccess.h"
#include "app/TForm2.h"
#include "app/TForm4.h"
#include "app/TFormMain.h"
#if __has_include("app/Arc.h")
#include "app/Arc.h"
#define TELKORA_HAS_ARCHIVE_DIALOG 1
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
        if (!line.empty())
            line += ' ';
        if (argument.find(' ') != std::string::npos)
            line += '"' + argument + '"';
        else
            line += argument;
    }
    return line;
}

int RunProgram(int argc, char** argv) {
    CommandLine = JoinCommandLine(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    // The program ends when the main window closes, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallQtHooks();
    ServiceAccessCode = LoadServiceAccessCode(ServiceAccessCodePath());

    if (IsArchiveFileMode(CommandLine)) {
        // Archive-file mode makes the archive-file window alone; it comes with that window.
        return 0;
    }

    std::unique_ptr<TFormMain> main;
    try {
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
