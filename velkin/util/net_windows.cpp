/*
 * Gives the server's socket interface its Winsock form. The listener blocks in accept, while each
 * accepted connection is switched to non-blocking mode, so receive and send can report would_block
 * and leave the waiting to wait. Errors come from WSAGetLastError rather than errno. Waking a
 * blocked accept closes the listener, so ownership of that handle ends in wake, and its return
 * value tells the caller so.
 */
#include "velkin/util/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <thread>

namespace velkin::net {

namespace {

// Winsock is started once, before the first socket.
void started() {
    // A local static is initialised once even when threads arrive together; later calls find it
    // done and skip WSAStartup.
    static const bool once = [] {
        WSADATA d;
        return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)once;
}

SOCKET raw(Socket s) { return static_cast<SOCKET>(s); }

// Has to be called straight after the failing call, since another Winsock call may replace the
// code.
std::error_code last() { return std::error_code(::WSAGetLastError(), std::system_category()); }

}  // namespace

Socket listen_loopback(int port) {
    started();
    // The handle is not inheritable from the moment it exists, so a child process cannot keep the
    // port held.
    SOCKET fd = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) throw std::system_error(last(), "socket");
    // Without it another program, or a second copy of this one, could bind
    // the same port and take half of the connections.
    BOOL one = TRUE;
    ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0)
        return static_cast<Socket>(fd);
    // Taken before closesocket, which could change the last error. A failed listen is reported as
    // "bind" too.
    auto err = last();
    ::closesocket(fd);
    throw std::system_error(err, "bind");
}

bool address_in_use(const std::error_code& ec) {
    return ec.value() == WSAEADDRINUSE || ec.value() == 48 || ec.value() == 98;
}

Accepted accept(Socket listener, Socket& out) {
    SOCKET fd = ::accept(raw(listener), nullptr, nullptr);
    if (fd == INVALID_SOCKET) {
        int e = ::WSAGetLastError();
        // A peer that reset before being accepted, a buffer shortage or an interrupted call leaves
        // the listener usable, so the caller may try again.
        if (e == WSAECONNRESET || e == WSAENOBUFS || e == WSAEINTR) return Accepted::retry;
        // With no socket handles left accept would fail again at once; the pause gives other
        // connections time to close.
        if (e == WSAEMFILE) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return Accepted::retry;
        }
        return Accepted::stopped;  // the socket was closed
    }
    // Receive and send pass no per-call flag for this, so without the socket's own mode they would
    // block and outlast any deadline.
    u_long nonblocking = 1;
    ::ioctlsocket(fd, FIONBIO, &nonblocking);
    BOOL one = TRUE;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    out = static_cast<Socket>(fd);
    return Accepted::socket;
}

// shutdown() does not wake a thread blocked in accept() on Windows; closing
// the socket does.
bool wake(Socket listener) {
    ::closesocket(raw(listener));
    // True tells the caller that the listener is gone. A second close could hit an unrelated
    // socket that has since been given the same handle value.
    return true;
}

void close(Socket s) { ::closesocket(raw(s)); }

void shutdown(Socket s) { ::shutdown(raw(s), SD_BOTH); }

void finish(Socket s) {
    ::shutdown(raw(s), SD_BOTH);
    ::closesocket(raw(s));
}

long long receive(Socket s, void* buf, std::size_t n, bool& would_block, std::error_code& ec) {
    would_block = false;
    // recv takes its length as an int, so a larger buffer is capped at 1 GiB: a size of 3 GiB
    // would otherwise turn negative. The caller reads the rest with further calls.
    int got = ::recv(raw(s), static_cast<char*>(buf), static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
    if (got >= 0) return got;
    int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK)
        would_block = true;
    else
        ec = std::error_code(e, std::system_category());
    return -1;
}

long long send(Socket s, const Piece* pieces, int count, bool& would_block, std::error_code& ec) {
    would_block = false;
    WSABUF parts[16];
    // At most sixteen pieces go into one call; the caller learns from the returned count how far
    // it got and sends the remainder again.
    if (count > 16) count = 16;
    for (int i = 0; i < count; ++i) {
        parts[i].buf = static_cast<char*>(const_cast<void*>(pieces[i].data));
        parts[i].len = static_cast<ULONG>(pieces[i].size);
    }
    DWORD sent = 0;
    if (::WSASend(raw(s), parts, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) == 0) return sent;
    int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK)
        would_block = true;
    else
        ec = std::error_code(e, std::system_category());
    return -1;
}

bool wait(Socket s, bool for_write, std::chrono::milliseconds left, std::error_code& ec) {
    auto until = std::chrono::steady_clock::now() + left;
    for (;;) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Less than a whole millisecond left counts as timed out, and a zero or negative allowance
        // returns without polling. ec is untouched, which tells a time-out from an error.
        if (ms.count() <= 0) return false;
        WSAPOLLFD p{raw(s), static_cast<SHORT>(for_write ? POLLOUT : POLLRDNORM), 0};
        int r = ::WSAPoll(&p, 1, static_cast<INT>(ms.count()));
        // An error or hang-up event also counts as ready, and the next receive or send reports it.
        // A result of zero goes round to the deadline check above.
        if (r > 0) return true;
        if (r < 0) {
            ec = last();
            return false;
        }
    }
}

}  // namespace velkin::net
