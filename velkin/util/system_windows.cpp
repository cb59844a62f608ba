#include "velkin/util/system.h"
#include "velkin/util/windows.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

namespace velkin::sys {

namespace {

std::function<void()>& stop_callback() {
    static std::function<void()> f;
    return f;
}

BOOL WINAPI on_console(DWORD kind) {
    switch (kind) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (auto& f = stop_callback()) f();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

std::string system_name() { return "win32"; }

std::string machine_name() {
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    switch (si.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "x86_64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "arm64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        default:
            return "unknown";
    }
}

std::vector<std::string> arguments(int, char**) {
    int n = 0;
    wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    std::vector<std::string> out;
    for (int i = 1; w && i < n; ++i) out.push_back(win::utf8(w[i]));
    if (w) ::LocalFree(w);
    return out;
}

// The console shows UTF-8 once its output code page says so; redirected
// output is the bytes themselves. Binary mode keeps the C runtime from
// turning every LF into CR LF.
void utf8_console() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::_setmode(_fileno(stdout), _O_BINARY);
    ::_setmode(_fileno(stderr), _O_BINARY);
    // Each log line reaches a redirected error stream when it is written.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void ignore_broken_pipe() {}

// The system heap hands blocks of this size straight back already.
void keep_heap_small() {}
void give_back_memory() {}

void end_now(int status) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    std::_Exit(status);  // not reached
}

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

bool disk_full_code(int code) {
    return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
}

bool process_running(long pid) {
    if (pid <= 0) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool alive = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return alive;
}

void on_stop_request(std::function<void()> stop) {
    stop_callback() = std::move(stop);
    ::SetConsoleCtrlHandler(on_console, TRUE);
}

// No signal to send oneself: the handler runs as the console's would.
void request_stop() {
    if (auto& f = stop_callback()) f();
}

}  // namespace velkin::sys
