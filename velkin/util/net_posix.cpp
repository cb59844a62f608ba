/*
 * Wraps the POSIX socket calls for a loopback TCP server. A listener goes to accept, which blocks
 * until a connection comes or wake shuts the listener down from elsewhere. Connections are then
 * read and written with calls that return at once; when one sets would_block, wait polls the
 * socket up to a deadline before the next try. No state is kept between calls beyond the
 * descriptors, which the caller closes.
 */
#include "velkin/util/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace velkin::net {

namespace {
// Connections that completed their handshake and wait for accept.
constexpr int BACKLOG = 128;
}  // namespace

Socket listen_loopback(int port) {
    // Close-on-exec keeps a program started later from inheriting the listener and holding the
    // port after this one ends.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
    int one = 1;
    // A copy that just ended leaves its connections in TIME_WAIT; they must
    // not keep the next copy from its port. A port someone listens on stays
    // refused all the same.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, BACKLOG) == 0) return fd;
    // Saved first, because close may overwrite errno. The label "bind" also covers a failed
    // listen.
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::system_category(), "bind");
}

bool address_in_use(const std::error_code& ec) {
    return ec.value() == EADDRINUSE || ec.value() == 48 || ec.value() == 98 || ec.value() == 10048;
}

Accepted accept(Socket listener, Socket& out) {
    int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        // These concern one connection attempt or a passing shortage, so the listener stays usable
        // and the caller may call again.
        if (errno == EINTR || errno == ECONNABORTED || errno == ENOBUFS || errno == ENOMEM) return Accepted::retry;
        // Out of descriptors, accept would fail again at once; the pause keeps the caller's
        // retries from spinning while others are closed.
        if (errno == EMFILE || errno == ENFILE) {
            ::usleep(100000);
            return Accepted::retry;
        }
        return Accepted::stopped;  // the socket was shut down
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = fd;
    return Accepted::socket;
}

bool wake(Socket listener) {
    ::shutdown(static_cast<int>(listener), SHUT_RDWR);
    // False because the listener is only shut down: its descriptor is still open and the caller
    // has to close it.
    return false;
}

void close(Socket s) { ::close(static_cast<int>(s)); }

void shutdown(Socket s) { ::shutdown(static_cast<int>(s), SHUT_RDWR); }

void finish(Socket s) {
    ::shutdown(static_cast<int>(s), SHUT_RDWR);
    ::close(static_cast<int>(s));
}

long long receive(Socket s, void* buf, std::size_t n, bool& would_block, std::error_code& ec) {
    would_block = false;
    for (;;) {
        ssize_t got = ::recv(static_cast<int>(s), buf, n, MSG_DONTWAIT);
        // Zero is the peer's end of stream when n is above zero. ec is written only on an error,
        // so a value left from an earlier call survives success.
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            would_block = true;
        else
            ec = std::error_code(errno, std::system_category());
        return -1;
    }
}

long long send(Socket s, const Piece* pieces, int count, bool& would_block, std::error_code& ec) {
    would_block = false;
    iovec parts[16];
    // Pieces past the sixteenth are left out of this call. The returned count may also end inside
    // a piece, so the caller must resume from that byte.
    if (count > 16) count = 16;
    for (int i = 0; i < count; ++i) parts[i] = {const_cast<void*>(pieces[i].data), pieces[i].size};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(count);
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        ssize_t n = ::sendmsg(static_cast<int>(s), &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            would_block = true;
        else
            ec = std::error_code(errno, std::system_category());
        return -1;
    }
}

bool wait(Socket s, bool for_write, std::chrono::milliseconds left, std::error_code& ec) {
    // The deadline is fixed once, so interruptions do not extend it: with 500 ms allowed and a
    // signal after 200, the next poll gets about 300.
    auto until = std::chrono::steady_clock::now() + left;
    for (;;) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (ms.count() <= 0) return false;
        pollfd p{static_cast<int>(s), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, static_cast<int>(ms.count()));
        // Also true when poll reports only an error or hang-up; the following receive or send then
        // tells which.
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) {
            ec = std::error_code(errno, std::system_category());
            return false;
        }
    }
}

}  // namespace velkin::net
