// The editor server's sockets and nothing else: listening, accepting, the
// connection slots with their hand-over of idle connections, and reads and
// writes that never wait past a deadline. What travels over them is
// server.cpp's; this file is the only one that calls the socket interface.
#include "velkin/editor/server_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace velkin::editor {

namespace {

using namespace std::chrono_literals;

// Each connection has a thread of its own; beyond this many a runaway client
// could exhaust the process, so this many is all the editor holds at once.
constexpr int MAX_CONNECTIONS = 64;
// A client that takes longer than this to take an answer in is not reading it.
constexpr auto WRITE_STALL = 30s;
// Connections that completed their handshake and wait for accept.
constexpr int BACKLOG = 128;

struct Entry {
    int fd = -1;
    std::uint64_t id = 0;  // 0: free
    bool working = false;
    Clock::time_point idle_since;
};

std::mutex SLOTS_LOCK;
Entry SLOTS[MAX_CONNECTIONS];  // under SLOTS_LOCK
std::uint64_t last_id = 0;     // under SLOTS_LOCK

}  // namespace

// ---------------------------------------------------------------- connection slots

bool take_slot(int fd, Slot& slot) {
    std::lock_guard<std::mutex> g(SLOTS_LOCK);
    Entry* chosen = nullptr;
    for (auto& e : SLOTS)
        if (e.id == 0) {
            chosen = &e;
            break;
        }
    if (!chosen) {
        for (auto& e : SLOTS)
            if (!e.working && (!chosen || e.idle_since < chosen->idle_since)) chosen = &e;
        if (!chosen) return false;
        // Its thread sees the end of its stream and ends; it gives back a slot
        // that is no longer its own, which changes nothing. The socket is
        // still open here: its owner closes it only after giving the slot back.
        ::shutdown(chosen->fd, SHUT_RDWR);
    }
    chosen->fd = fd;
    chosen->id = ++last_id;
    chosen->working = false;
    chosen->idle_since = Clock::now();
    slot = {static_cast<int>(chosen - SLOTS), chosen->id};
    return true;
}

void set_working(const Slot& slot, bool working) {
    std::lock_guard<std::mutex> g(SLOTS_LOCK);
    Entry& e = SLOTS[slot.index];
    if (e.id != slot.id) return;
    e.working = working;
    if (!working) e.idle_since = Clock::now();
}

void release_slot(const Slot& slot) {
    std::lock_guard<std::mutex> g(SLOTS_LOCK);
    Entry& e = SLOTS[slot.index];
    if (e.id != slot.id) return;
    e = Entry{};
}

// ---------------------------------------------------------------- sockets

int listen_on_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "socket");
    int one = 1;
    // A copy that just ended leaves its connections in TIME_WAIT; they must
    // not keep the next copy from its port.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, BACKLOG) == 0) return fd;
    int err = errno;
    ::close(fd);
    throw std::system_error(err, std::system_category(), "bind");
}

int accept_connection(int listen_fd) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == ENOBUFS || errno == ENOMEM) continue;
        if (errno == EMFILE || errno == ENFILE) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        return -1;  // the socket was shut down: stop serving
    }
}

void stop_listening(int fd) {
    // shutdown() wakes a thread blocked in accept() and is async-signal-safe.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

void refuse_connection(int fd) {
    static const char busy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(fd, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
}

// ---------------------------------------------------------------- a socket as a stream

Stream::~Stream() {
    release_slot(slot_);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
}

std::size_t Stream::receive(void* data, std::size_t size, boost::system::error_code& ec) {
    // Bytes that are already there are taken at once; the wait (with its
    // deadline) is only for a client that has not sent them yet.
    for (;;) {
        ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait(false, ec)) return 0;
            continue;
        }
        ec = boost::system::error_code(errno, boost::system::system_category());
        return 0;
    }
}

std::size_t Stream::send(const Piece* parts, int count, boost::system::error_code& ec) {
    deadline_in(WRITE_STALL);
    iovec iov[MAX_PIECES];
    for (int i = 0; i < count; ++i) {
        iov[i].iov_base = const_cast<void*>(parts[i].data);
        iov[i].iov_len = parts[i].size;
    }
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = static_cast<decltype(m.msg_iovlen)>(count);
    for (;;) {
        ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait(true, ec)) return 0;
            continue;
        }
        ec = boost::system::error_code(errno, boost::system::system_category());
        return 0;
    }
}

bool Stream::readable_within(Clock::duration d) {
    deadline_in(d);
    boost::system::error_code ec;
    return wait(false, ec);
}

bool Stream::wait(bool for_writing, boost::system::error_code& ec) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) {
            ec = boost::asio::error::timed_out;
            return false;
        }
        pollfd p{fd_, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) {
            ec = boost::system::error_code(errno, boost::system::system_category());
            return false;
        }
    }
}

}  // namespace velkin::editor
