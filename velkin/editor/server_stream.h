// The editor server's sockets: the listening socket on the loopback address,
// a connected socket as a stream for Beast with a deadline on every wait, and
// the fixed set of connection slots. Every socket call of the server is in
// server_stream.cpp; the rest of the server sees only what is declared here.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace velkin::editor {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- connection slots

// One connection's place among the editor's connections. A slot is idle while
// its connection waits for a request (or reads one), and working from the
// moment a request has been read whole until its answer is written.
struct Slot {
    int index = -1;
    std::uint64_t id = 0;
};

// Takes a slot for a new connection. When every slot is in use, the idle
// connection that has waited longest is shut down and its slot handed over:
// idle and slow clients never keep a new one out. Only when every slot is
// working is there none, and the caller turns the connection away.
bool take_slot(int fd, Slot& slot);
// Marks the slot working (true) or idle again (false); a slot that was
// taken over meanwhile is left alone.
void set_working(const Slot& slot, bool working);
// Gives the slot back; before the connection's socket is closed, so that the
// socket is never shut down once its number may belong to another.
void release_slot(const Slot& slot);

// ---------------------------------------------------------------- sockets

// A socket bound to 127.0.0.1:port and listening. Throws std::system_error
// with the socket's error number.
int listen_on_loopback(int port);
// The next connection (close-on-exec, without Nagle's delay), or -1 once the
// listening socket has been shut down. Waits out signals and a passing lack
// of descriptors or memory.
int accept_connection(int listen_fd);
// Wakes accept_connection, which then returns -1. Async-signal-safe. True
// when waking it closed the socket (Windows: only closing wakes accept), which
// must then not be closed again.
bool stop_listening(int fd);
void close_socket(int fd);
// Answers 503 at once, without reading anything, and closes.
void refuse_connection(int fd);

// ---------------------------------------------------------------- a socket as a stream

// A connected socket for Beast's synchronous reads and writes, with a deadline
// on every wait: plain blocking calls would let a silent client keep its
// thread forever. Owns the socket and its slot: both go with the stream.
class Stream {
  public:
    Stream(int fd, Slot slot) : fd_(fd), slot_(slot) {}
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void deadline_in(Clock::duration d) { deadline_ = Clock::now() + d; }
    // The request has been read whole (true), or its answer written (false).
    void working(bool w) { set_working(slot_, w); }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::mutable_buffer b = *it;
            if (b.size() != 0) return receive(b.data(), b.size(), ec);
        }
        return 0;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        // An answer's head and body go out in one call: one packet for a
        // small answer instead of one per piece.
        Piece parts[MAX_PIECES];
        int count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < MAX_PIECES; ++it) {
            boost::asio::const_buffer b = *it;
            if (b.size() == 0) continue;
            parts[count++] = {b.data(), b.size()};
        }
        return count == 0 ? 0 : send(parts, count, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        boost::system::error_code ec;
        std::size_t n = write_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }
    // True when a byte arrives within `d` (false on time-out, close or error).
    bool readable_within(Clock::duration d);

  private:
    static constexpr int MAX_PIECES = 16;
    struct Piece {
        const void* data;
        std::size_t size;
    };
    std::size_t receive(void* data, std::size_t size, boost::system::error_code& ec);
    std::size_t send(const Piece* parts, int count, boost::system::error_code& ec);
    bool wait(bool for_writing, boost::system::error_code& ec);

    int fd_;
    Slot slot_;
    Clock::time_point deadline_ = Clock::now();
};

}  // namespace velkin::editor
