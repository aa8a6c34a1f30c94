#include "app/StartUp.h"

#include <QApplication>
#include <QLocale>
#include <exception>
#include <memory>
#include <utility>

#include "app/Arc.h"
#include "app/Change.h"
#include "app/DeviceChoice.h"
#include "app/FileArchive.h"
#include "app/QtHooks.h"
#include "app/ServiceAccess.h"
#include "app/TForm2.h"
#include "app/TForm4.h"
#include "app/TFormMain.h"
#include "platform/NumberText.h"

std::string CommandLine;
std::string ServiceAccessCode = DefaultServiceAccessCode;

namespace {

// "-o" and the archive file handed over as one argument ("-o \"PATH\"", as some desktop
// launchers pass it, or "-o PATH"): the line the two arguments give, -o"PATH". Any other
// argument comes back empty.
std::string ArchiveFileArgument(const std::string& argument) {
    if (argument.size() < 3 || argument.compare(0, 2, "-o") != 0 ||
        (argument[2] != ' ' && argument[2] != '"'))
        return std::string();
    const auto start = argument.find_first_not_of(' ', 2);
    if (start == std::string::npos)
        return "-o";
    const std::string path = argument.substr(start);
    return path.front() == '"' ? "-o" + path : "-o\"" + path + '"';
}

}  // namespace

std::string JoinCommandLine(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        if (i == 1) {
            if (std::string archive = ArchiveFileArgument(argument); !archive.empty()) {
                line = std::move(archive);
                continue;
            }
        }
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
    CommandLine = JoinCommandLine(argc, argv);
    QApplication application(argc, argv);
    QApplication::setApplicationName(ApplicationTitle);
    InstallQtHooks();
    UseLocaleDecimalSeparator();
    ServiceAccessCode = LoadServiceAccessCode(ServiceAccessCodePath());
    return RunWindows();
}

int RunWindows() {
    // The program ends when its first window has gone, whatever else is open or closes.
    QApplication::setQuitOnLastWindowClosed(false);
    return IsArchiveFileMode(CommandLine) ? RunArchiveFileWindow() : RunMainWindows();
}

int RunArchiveFileWindow() {
    // The archive-file window alone. Its end is the program's end, and explicitly so: the
    // message boxes of a pass that a close stopped must not end the program, nor keep it alive.
    TForm5* window = nullptr;
    try {
        window = new TForm5(CommandLine);
    } catch (const std::exception& error) {
        ShowApplicationError(error.what());
        return 0;
    }
    Form5 = window;
    QObject::connect(window, &TForm5::Closed, window, &QObject::deleteLater);
    QObject::connect(window, &QObject::destroyed, qApp, [] {
        Form5 = nullptr;
        QCoreApplication::quit();
    });
    window->show();
    QApplication::exec();
    delete Form5;  // still there when something else ended the loop
    return 0;
}

int RunMainWindows() {
    std::unique_ptr<TFormMain> main;
    try {
        main = std::make_unique<TFormMain>();
        FormMain = main.get();
        Form4 = new TForm4(FormMain);
        Form3 = new TForm3(FormMain);
        OKBottomDlg = new TOKBottomDlg(FormMain);
        Form2 = new TForm2(FormMain);
        Form2->show();
    } catch (const std::exception& error) {
        Form2 = nullptr;
        Form4 = nullptr;
        Form3 = nullptr;
        OKBottomDlg = nullptr;
        FormMain = nullptr;
        main.reset();
        ShowApplicationError(error.what());
        return 0;
    }
    QObject::connect(FormMain, &TFormMain::Closed, qApp, &QApplication::quit);
    FormMain->show();
    QApplication::exec();

    // The windows made for the run go with the main window that owns them.
    main.reset();
    Form2 = nullptr;
    Form4 = nullptr;
    Form3 = nullptr;
    OKBottomDlg = nullptr;
    return 0;
}
