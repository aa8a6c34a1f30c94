#pragma once
// One text report file: created anew (replacing a file of that name), written line by line in
// code page 1251 with CR LF line ends, closed when the object goes.

#include <cstdio>
#include <stdexcept>
#include <string>

// A report file that cannot be created; what() is "Cannot create file <name>", the message the
// user sees.
class EFCreateError : public std::runtime_error {
  public:
    explicit EFCreateError(const std::string& fileName)
        : std::runtime_error("Cannot create file " + fileName), FileName(fileName) {}
    std::string FileName;
};

class ATextReportFile {
  public:
    // folder empty: the current directory (the program's folder). Throws EFCreateError.
    ATextReportFile(const std::string& folder, const std::string& name);
    ~ATextReportFile();
    ATextReportFile(const ATextReportFile&) = delete;
    ATextReportFile& operator=(const ATextReportFile&) = delete;

    // Appends UTF-8 text, converted to code page 1251; the caller writes the "\r\n" itself.
    void Write(const std::string& utf8);

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
};

// A C format ("%8.4f", "%4.4d") into a text of whatever length the value needs, so a large or odd
// value never cuts the text or runs past a buffer. C formats always use a point.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The position that starts every data line of the text reports ("dd.mm.yy  hh:mm").
class AClock;
std::string TextReportPrefix(const AClock& position);
