#include "link/ADeviceSet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/Cp1251.h"
#include "platform/Hooks.h"
#include "platform/NumberText.h"
#include "platform/ProgramFolder.h"

namespace {

constexpr float kDefaultPressureScale = 1.6f;
constexpr float kDefaultTemperatureScale = 151.f;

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
// its default, so both separators are accepted; the locale's one is tried first. A number the
// float cannot hold ("1e39") is no scale: it would show every scaled value as "INF".
bool ReadScale(const std::string& text, float& value) {
    long double parsed = 0;
    const char own = platform::DecimalSeparator();
    const char other = own == ',' ? '.' : ',';
    if (!platform::TryStrToFloat(text, own, parsed) &&
        !platform::TryStrToFloat(text, other, parsed)) {
        return false;
    }
    const float scale = static_cast<float>(parsed);
    if (!std::isfinite(scale)) {
        return false;
    }
    value = scale;
    return true;
}

// The file must load back to what is saved; a scale that is not a finite number would load as
// the default, so the default is what is written for it.
std::string ScaleText(float scale, float defaultScale) {
    return platform::FloatToStr(
        static_cast<long double>(std::isfinite(scale) ? scale : defaultScale));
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
    PressureScale = kDefaultPressureScale;
    TemperatureScale = kDefaultTemperatureScale;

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
                    PressureScale = kDefaultPressureScale;
                }
                break;
            case 19:
                if (!ReadScale(line, TemperatureScale)) {
                    TemperatureScale = kDefaultTemperatureScale;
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
        ScaleText(PressureScale, kDefaultPressureScale),
        ScaleText(TemperatureScale, kDefaultTemperatureScale),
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

    // Written beside the old file and renamed over it, so a full disk or a crash half-way leaves
    // the previous settings intact; a file the user made read-only is not replaced.
    return platform::WriteFileAtomically(FileName, bytes);
}
