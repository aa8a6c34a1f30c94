#pragma once
// One text report file, written line by line in code page 1251 with CR LF line ends. It takes
// the place of an earlier report of that name only when it is complete on disk: until then, and
// whenever the disk is full or the file cannot be made, the earlier report stays as it was.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"

// Report files that could not be written; what() is "Cannot create file <name>", one line per
// file, the message the user sees.
class EFCreateError : public std::runtime_error {
public:
    explicit EFCreateError(const std::vector<std::string>& fileNames);
    std::vector<std::string> FileNames;
};

class ATextReportFile {
public:
    // folder empty: the current directory (the program's folder).
    ATextReportFile(const std::string& folder, const std::string& name);

    // Appends UTF-8 text, converted to code page 1251; the caller writes the "\r\n" itself.
    void Write(const std::string& utf8);
    // Puts the written report in place of the earlier one; false, with the earlier one kept,
    // when it could not be written whole. A report never committed leaves no trace.
    bool Commit();

    const std::string& Path() const { return file_.Path(); }

private:
    platform::AtomicFile file_;
};

// Commits every report that can be committed, then throws EFCreateError naming the others.
void CommitTextReports(std::initializer_list<ATextReportFile*> reports);

// The position that starts every data line of the text reports ("dd.mm.yy  hh:mm").
class AClock;
std::string TextReportPrefix(const AClock& position);
