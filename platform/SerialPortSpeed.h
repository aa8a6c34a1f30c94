#pragma once
// The kernel's termios2 speed setting, kept apart because its header clashes with <termios.h>.

namespace platform {

// Sets both speeds of the line to any rate (BOTHER); leaves every other setting as it is.
bool SetLineSpeed(int fd, unsigned baudRate);

// The output speed the line runs at in bit/s, whichever way it was set; 0 when it cannot be read.
unsigned GetLineSpeed(int fd);

}  // namespace platform
