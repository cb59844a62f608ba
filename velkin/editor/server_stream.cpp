// The editor server's sockets and nothing else: listening, accepting, the
// connection slots with their hand-over of idle connections, and reads and
// writes that never wait past a deadline. What travels over them is
// server.cpp's; this file is the only one that calls the socket interface.
#include "velkin/editor/server_stream.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "velkin/util/net.h"

namespace velkin::editor {

namespace {

using namespace std::chrono_literals;

// Each connection has a thread of its own; beyond this many a runaway client
// could exhaust the process, so this many is all the editor holds at once.
constexpr int MAX_CONNECTIONS = 64;
// A client that takes longer than this to take an answer in is not reading it.
constexpr auto WRITE_STALL = 30s;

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
        net::shutdown(chosen->fd);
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

// Socket numbers fit an int on both systems (Windows keeps its handles in
// 32 bits), so the rest of the server handles them as ints.
int listen_on_loopback(int port) { return static_cast<int>(net::listen_loopback(port)); }

int accept_connection(int listen_fd) {
    for (;;) {
        net::Socket fd = net::NONE;
        switch (net::accept(listen_fd, fd)) {
            case net::Accepted::socket:
                return static_cast<int>(fd);
            case net::Accepted::retry:
                continue;
            case net::Accepted::stopped:
                return -1;  // the socket was shut down: stop serving
        }
    }
}

bool stop_listening(int fd) { return fd >= 0 && net::wake(fd); }

void close_socket(int fd) {
    if (fd >= 0) net::close(fd);
}

void refuse_connection(int fd) {
    static const char busy[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    net::Piece piece{busy, sizeof busy - 1};
    bool later = false;
    std::error_code ec;
    (void)net::send(fd, &piece, 1, later, ec);
    net::close(fd);
}

// ---------------------------------------------------------------- a socket as a stream

Stream::~Stream() {
    release_slot(slot_);
    net::finish(fd_);
}

std::size_t Stream::receive(void* data, std::size_t size, boost::system::error_code& ec) {
    // Bytes that are already there are taken at once; the wait (with its
    // deadline) is only for a client that has not sent them yet.
    for (;;) {
        bool later = false;
        std::error_code e;
        long long n = net::receive(fd_, data, size, later, e);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (later) {
            if (!wait(false, ec)) return 0;
            continue;
        }
        ec = boost::system::error_code(e.value(), boost::system::system_category());
        return 0;
    }
}

std::size_t Stream::send(const Piece* parts, int count, boost::system::error_code& ec) {
    deadline_in(WRITE_STALL);
    net::Piece pieces[MAX_PIECES];
    for (int i = 0; i < count; ++i) pieces[i] = {parts[i].data, parts[i].size};
    for (;;) {
        bool later = false;
        std::error_code e;
        long long n = net::send(fd_, pieces, count, later, e);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (later) {
            if (!wait(true, ec)) return 0;
            continue;
        }
        ec = boost::system::error_code(e.value(), boost::system::system_category());
        return 0;
    }
}

bool Stream::readable_within(Clock::duration d) {
    deadline_in(d);
    boost::system::error_code ec;
    return wait(false, ec);
}

bool Stream::wait(bool for_writing, boost::system::error_code& ec) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    std::error_code e;
    if (left.count() > 0 && net::wait(fd_, for_writing, left, e)) return true;
    if (e)
        ec = boost::system::error_code(e.value(), boost::system::system_category());
    else
        ec = boost::asio::error::timed_out;
    return false;
}

}  // namespace velkin::editor
