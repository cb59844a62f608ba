#include "velkin/util/system.h"

#include <signal.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>

namespace velkin::sys {

namespace {

std::string lower(const char* s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::function<void()>& stop_callback() {
    static std::function<void()> f;
    return f;
}

void on_signal(int) {
    if (auto& f = stop_callback()) f();
}

}  // namespace

std::string system_name() {
#if defined(__APPLE__)
    return "darwin";
#else
    struct utsname u {};
    if (::uname(&u) == 0) return lower(u.sysname);
    return "linux";
#endif
}

std::string machine_name() {
    struct utsname u {};
    if (::uname(&u) == 0) return lower(u.machine);
    return "";
}

std::vector<std::string> arguments(int argc, char** argv) { return {argv + std::min(argc, 1), argv + argc}; }

void utf8_console() {}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void keep_heap_small() {
#ifdef __GLIBC__
    // A fixed threshold also stops the allocator from raising it after each
    // big block freed, which is what keeps picture-sized blocks in the heap.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Each further heap keeps its own leftovers after a trim; four serve
    // the picture threads without waiting on each other for long (their big
    // blocks bypass the heaps).
    ::mallopt(M_ARENA_MAX, 4);
    // Where another allocator stands in for the C library's (the test
    // build's sanitizer), the first trim sets the library's heap up, and
    // picture threads racing to be first would each take its main heap
    // without counting themselves in, which aborts the program as they end.
    // Trimming once here, before any picture thread, sets it up on one thread.
    ::malloc_trim(0);
#endif
}

void give_back_memory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

long process_id() { return static_cast<long>(::getpid()); }

bool disk_full_code(int code) {
#ifdef EDQUOT
    if (code == EDQUOT) return true;
#endif
    return code == ENOSPC;
}

bool process_running(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void on_stop_request(std::function<void()> stop) {
    stop_callback() = std::move(stop);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ignore_broken_pipe();
}

void request_stop() { ::kill(::getpid(), SIGTERM); }

}  // namespace velkin::sys
