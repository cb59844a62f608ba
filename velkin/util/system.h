// What the program asks of the system it runs on: its name and processor,
// the running process, and the request to stop (Ctrl+C, the system closing
// the console, the program ending itself for an update).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velkin::sys {

// "darwin", "win32", else the system's own lower-case name ("linux").
std::string system_name();
// The processor's name in lower case as the system gives it ("x86_64", "arm64").
std::string machine_name();
// The program's arguments after its own name, as UTF-8 (on Windows read
// from the wide command line: argv holds them in the system's code page).
std::vector<std::string> arguments(int argc, char** argv);
// Standard output and error take UTF-8 bytes as they are, whatever the
// console's code page, and a line ends in LF alone.
void utf8_console();
// A peer that closes a connection early must not end the program (SIGPIPE).
void ignore_broken_pipe();

// From now on the C library's allocator keeps little it has freed: blocks of
// a quarter megabyte and more go back to the system at once, and threads
// share a few heaps. Threads that each decode and encode a picture in turn
// would otherwise each keep the most they ever held (on Linux the allocator
// keeps freed blocks per heap for reuse, a heap per thread), which on a
// machine with many cores is far more than the pictures in flight.
void keep_heap_small();
// Gives the memory this process freed back to the system now, as far as the
// allocator can (on Linux, the free pages of every thread's heap).
void give_back_memory();
// Ends the process at once with `status`: no destructor, exit handler or
// library clean-up runs, and nothing is flushed. On Windows the C library's
// quick exit still runs the libraries' detach code after the other threads
// are gone, which waits for ever on a lock one of them held; the process is
// ended from outside instead.
[[noreturn]] void end_now(int status);

// This process's id.
long process_id();
// True when a process with this id runs (or exists and is another user's).
bool process_running(long pid);

// True when `code`, an error of std::system_category(), says the disk (or
// the user's quota on it) is full: errno values on POSIX, the system's own
// codes on Windows, where the standard library reports them unmapped.
bool disk_full_code(int code);

// Calls `stop` (once per request, from a thread of the system's choosing)
// when the person asks the program to end: Ctrl+C, a termination request, the
// console window closing. `stop` must only do what is safe there: set a flag,
// wake a waiting thread.
void on_stop_request(std::function<void()> stop);
// Asks this program to end as Ctrl+C would.
void request_stop();

}  // namespace velkin::sys
