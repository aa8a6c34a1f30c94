#pragma once
// The program's start: the command line, the service access code and the windows made for the
// run.

#include <string>

// The command line without the program's name: the arguments joined by blanks, an argument
// that holds a blank in double quotes. The archive file after a lone "-o" follows it at once in
// double quotes ("tlk -o /data/a.arc" gives -o"/data/a.arc"), the form in which the archive-file
// window takes the path out of the line; "-o" and the path handed over as one first argument
// ("-o \"/data/a.arc\"", as some desktop launchers pass it) give the same line.
extern std::string CommandLine;
// The code whose command line shows the service field (see ServiceAccess.h).
extern std::string ServiceAccessCode;

std::string JoinCommandLine(int argc, char** argv);

// Number texts (the settings file, parameter values, reports) take the decimal separator of the
// user's locale, as the desktop shows numbers. A locale whose separator is not one plain
// character keeps the one in use.
void UseLocaleDecimalSeparator();

// Initialises the application, makes the windows and runs the message loop until the main
// window closes. Returns 0, also when the windows cannot be made (the error is shown first).
int RunProgram(int argc, char** argv);

// The windows of CommandLine in the application made already, and its message loop until the
// program ends: the archive-file window in archive-file mode, else the main window with the
// windows it owns. Returns 0.
int RunWindows();
int RunArchiveFileWindow();
int RunMainWindows();
