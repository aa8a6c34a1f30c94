#include "link/ADeviceSet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Cp1251.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"
#include "platform/ProgramFolder.h"

namespace {

// The file's lines as the class library's string list reads them: CR LF, LF or a lone CR ends
// a line, and a final line end does not start another line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end;
        if (start < text.size() && text[start] == '\r') {
            ++start;
        }
        if (start < text.size() && text[start] == '\n') {
            ++start;
        }
    }
    return lines;
}

// A scale written on a desktop with the other decimal separator must not silently fall back to
// its default, so both separators are accepted; the locale's one is tried first.
bool ReadScale(const std::string& text, float& value) {
    long double parsed = 0;
    const char own = platform::DecimalSeparator();
    const char other = own == ',' ? '.' : ',';
    if (platform::TryStrToFloat(text, own, parsed) ||
        platform::TryStrToFloat(text, other, parsed)) {
        value = static_cast<float>(parsed);
        return true;
    }
    return false;
}

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// False with errno set when the file cannot be opened or read (a folder of that name included).
bool ReadWholeFile(const std::string& name, std::string& content) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            content.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            ::close(fd);
            return true;
        } else if (errno != EINTR) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
    }
}

}  // namespace

ADeviceSet::ADeviceSet(const std::string& fileName) : ACOMSet(), FileName(fileName) {
    PressureScale = 1.6f;
    TemperatureScale = 151.f;

    // Every relative name of the program (this file, catalogues, templates, reports) is taken
    // from the program's folder. A caller that names the file by an absolute path has chosen its
    // folder already, so the current directory is left as it is.
    if (FileName.empty() || FileName[0] != '/') {
        platform::MakeProgramFolderCurrent();
    }

    std::string content;
    if (!ReadWholeFile(FileName, content)) {
        const int error = errno;
        throw ESettingsError("Cannot open file \"" + FileName + "\". " + std::strerror(error));
    }

    const std::vector<std::string> lines = SplitLines(content);
    const std::size_t count = lines.size() < 19 ? lines.size() : 19;
    for (std::size_t i = 0; i < count; ++i) {
        const int lineNumber = static_cast<int>(i) + 1;
        const std::string line = platform::Cp1251ToUtf8(lines[i]);
        auto integer = [&]() {
            try {
                return platform::StrToInt(line);
            } catch (const platform::EConvertError& e) {
                throw ESettingsError("\"" + FileName + "\", line " + std::to_string(lineNumber) +
                                     ": " + e.what());
            }
        };
        switch (lineNumber) {
            case 1:
                PortName = line;
                break;
            case 2:
                if (line == "RS232") {
                    Interface = InterfaceRS232;
                } else if (line == "Modem") {
                    Interface = InterfaceModem;
                } else if (line == "Internet") {
                    Interface = InterfaceInternet;
                }
                break;
            case 3:
                BaudRate = integer();
                break;
            case 4:
                InitString = line;
                break;
            case 5:
                SlaveAddress = static_cast<std::uint8_t>(integer() & 0xFF);
                break;
            case 6:
                PhoneOrHost = line;
                break;
            case 7:
                RtsDelay = integer();
                break;
            case 8:
                Pause = integer();
                break;
            case 9:
                Retries = integer();
                break;
            case 10:
                if (line == "RTU") {
                    Protocol = ProtocolRTU;
                } else if (line == "ASCII") {
                    Protocol = ProtocolASCII;
                }
                break;
            case 11:
                RtsControl = integer() != 0;
                break;
            case 12:
                LmrGeneralTemplate = line;
                break;
            case 13:
                LmrDetailTemplate = line;
                break;
            case 14:
                DpvGeneralTemplate = line;
                break;
            case 15:
                DpvDetailTemplate = line;
                break;
            case 16:
                Timeout = integer();
                break;
            case 17:
                DisconnectAfterArchive = line == "DisBeLo";
                break;
            case 18:
                if (!ReadScale(line, PressureScale)) {
                    PressureScale = 1.6f;
                }
                break;
            case 19:
                if (!ReadScale(line, TemperatureScale)) {
                    TemperatureScale = 151.f;
                }
                break;
        }
    }
}

ADeviceSet::~ADeviceSet() {
    if (FileName.empty()) {
        return;
    }
    try {
        if (!Save()) {
            platform::MessageBox("Не удалось записать файл \"" + FileName + "\"", "Ошибка",
                                 platform::MbIconError);
        }
    } catch (...) {
        // A destructor runs while the window closes; nothing may escape from it.
    }
}

std::vector<std::string> ADeviceSet::SaveLines() const {
    // Values outside the keyword lists (the raw protocol of a firmware transfer, a damaged
    // record) still give a word, so the file keeps its 19 lines in order.
    const char* interfaceWord = "RS232";
    if (Interface == InterfaceModem) {
        interfaceWord = "Modem";
    } else if (Interface == InterfaceInternet) {
        interfaceWord = "Internet";
    }
    using platform::IntToStr;
    return {
        PortName,
        interfaceWord,
        IntToStr(BaudRate),
        InitString,
        IntToStr(SlaveAddress),
        PhoneOrHost,
        IntToStr(RtsDelay),
        IntToStr(Pause),
        IntToStr(Retries),
        Protocol == ProtocolASCII ? "ASCII" : "RTU",
        RtsControl ? "1" : "0",
        LmrGeneralTemplate,
        LmrDetailTemplate,
        DpvGeneralTemplate,
        DpvDetailTemplate,
        IntToStr(Timeout),
        DisconnectAfterArchive ? "DisBeLo" : "SavBeLo",
        platform::FloatToStr(static_cast<long double>(PressureScale)),
        platform::FloatToStr(static_cast<long double>(TemperatureScale)),
    };
}

bool ADeviceSet::Save() const {
    if (FileName.empty()) {
        return false;
    }
    std::string bytes;
    for (const std::string& line : SaveLines()) {
        bytes += platform::Utf8ToCp1251(line);
        bytes += "\r\n";
    }

    // The new text goes to a temporary file beside the old one and replaces it by a rename, so a
    // full disk or a crash half-way leaves the previous settings intact.
    std::string temp = DirectoryOf(FileName) + "/." + BaseNameOf(FileName) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    struct stat old {};
    ::fchmod(fd, ::stat(FileName.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), FileName.c_str()) == 0) {
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}
