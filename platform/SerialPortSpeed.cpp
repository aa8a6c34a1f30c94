/*
 * Reads and sets a serial line's speed as a plain number through the termios2 ioctls, repeating
 * any call that a signal interrupted.
 */
#include "platform/SerialPortSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform {

bool SetLineSpeed(int fd, unsigned baudRate) {
    struct termios2 tio {};
    int result;
    do {
        result = ::ioctl(fd, TCGETS2, &tio);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return false;
    }
    // CBAUD has to be emptied before BOTHER goes in, since leftover bits would select another
    // rate; the IBSHIFT pair does the same for input.
    tio.c_cflag &= ~CBAUD;
    tio.c_cflag |= BOTHER;
    tio.c_cflag &= ~(CBAUD << IBSHIFT);
    tio.c_cflag |= BOTHER << IBSHIFT;
    tio.c_ispeed = baudRate;
    tio.c_ospeed = baudRate;
    do {
        result = ::ioctl(fd, TCSETS2, &tio);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

unsigned GetLineSpeed(int fd) {
    struct termios2 tio {};
    int result;
    do {
        result = ::ioctl(fd, TCGETS2, &tio);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? tio.c_ospeed : 0;
}

}  // namespace platform
