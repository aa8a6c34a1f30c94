// The simulated slave on a socket, the transport the TCP links use: it answers there as on a
// pseudo-terminal and stops cleanly after the far end has hung up.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LinkTestUtil.h"
#include "sim/SimSlave.h"

namespace {

sim::Bytes ReadAnswer(int fd, std::size_t count) {
    sim::Bytes bytes;
    while (bytes.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) {
            break;
        }
        std::uint8_t chunk[64];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

TEST(SimSlaveTest, AnswersOverASocketAndStopsAfterHangUp) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        sim::SimSlave slave(fds[0]);
        slave.SetReportSlaveId({'D', 'P', 'V'});
        const sim::Bytes request = sim::RtuFrame({1, 17});
        ASSERT_EQ(::write(fds[1], request.data(), request.size()), 4);
        EXPECT_EQ(ReadAnswer(fds[1], 8), sim::RtuFrame({1, 17, 3, 'D', 'P', 'V'}));
        ::close(fds[1]);
        ASSERT_TRUE(slave.WaitForRequests(1, 1000));
    }
    ::close(fds[0]);
}

}  // namespace
