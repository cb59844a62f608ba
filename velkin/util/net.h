// TCP sockets of the editor's server: one listening socket on the loopback
// address, and connections read and written without blocking, each wait
// bounded by a deadline. The system's socket calls stay here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace velkin::net {

// A socket of the system (a descriptor on POSIX, a SOCKET on Windows).
using Socket = std::intptr_t;
inline constexpr Socket NONE = -1;

// Binds 127.0.0.1:`port` so that no other program can take it while this
// one holds it (on Windows SO_REUSEADDR would let a second copy bind the same
// port), and listens. Throws std::system_error with the system's code.
Socket listen_loopback(int port);
// Whether a failure of listen_loopback means the port is taken (48 on macOS,
// 98 on Linux, 10048 on Windows).
bool address_in_use(const std::error_code& ec);

enum class Accepted { socket, retry, stopped };
// Waits for the next connection; `out` is set when Accepted::socket. The
// connection does not block and sends without delay.
Accepted accept(Socket listener, Socket& out);
// Makes accept() on another thread return Accepted::stopped. Safe in a
// signal handler on POSIX (shutdown); on Windows only closing the socket
// wakes accept, so the socket is closed here and must not be closed again:
// returns true when it was.
bool wake(Socket listener);
void close(Socket s);
// Ends both directions of a connection: a thread waiting on it wakes.
void shutdown(Socket s);
// Closes a connection after telling the peer no more is coming.
void finish(Socket s);

// Reads what has arrived: the count, 0 at the end of the stream, -1 with
// `would_block` set when nothing is there yet or `ec` set on an error.
long long receive(Socket s, void* buf, std::size_t n, bool& would_block, std::error_code& ec);
// Sends the pieces in one call as far as the system takes them: the count
// sent, -1 as receive().
struct Piece {
    const void* data;
    std::size_t size;
};
long long send(Socket s, const Piece* pieces, int count, bool& would_block, std::error_code& ec);
// Waits until the socket can be read (or written) or `left` has passed.
// False on time-out (ec empty) or error (ec set).
bool wait(Socket s, bool for_write, std::chrono::milliseconds left, std::error_code& ec);

}  // namespace velkin::net
