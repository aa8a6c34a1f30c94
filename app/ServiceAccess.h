#pragma once
// The service access code: the command line that shows the main window's service field. It is
// kept apart from "net.cfg" (which users pass around) in a file of the user's own: the first
// line of "$XDG_CONFIG_HOME/telkora/service-code" ("~/.config/telkora/service-code"). Without
// that file, or with an empty first line, the code is "-4719". The code is compared only; it is
// never shown or written to any log.

#include <string>

inline constexpr const char* DefaultServiceAccessCode = "-4719";

// Where the code is kept for this user.
std::string ServiceAccessCodePath();
// The code kept in the file at path, or the default.
std::string LoadServiceAccessCode(const std::string& path);
// The whole command line equals the code, exactly and case-sensitively.
bool IsServiceCommandLine(const std::string& commandLine, const std::string& code);
