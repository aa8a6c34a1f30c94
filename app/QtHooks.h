#pragma once
// The platform hooks of the running program: message boxes, the pending-message pump, posted
// window messages, the beep and the show-workbook hand-over go to Qt. Installed once at
// start-up, before the first window is made.

#include <string>

void InstallQtHooks();

// The caption of the application's own error display (exceptions no handler took).
inline constexpr const char* ApplicationTitle = "Telkora";

// Shows an error text as the application's error display does.
void ShowApplicationError(const std::string& text);
