// Started with CreateProcessW, never through a shell: the command line is
// quoted by the rules the C runtime's argument parser reads back. Every
// program runs inside a job object, so a time-out ends it with everything it
// started; both output pipes are drained by threads of their own so a program
// that fills one of them never blocks.
#include "velkin/util/process.h"
#include "velkin/util/windows.h"

#include <shellapi.h>

#include <algorithm>
#include <thread>

namespace velkin::process {

namespace {

// Runs programs through CreateProcessW, either captured under a time limit in run or left on their
// own in spawn_detached. Both build one quoted command line from the argument vector and use
// InheritOnly to narrow what the child inherits to its standard streams. In run the child is
// created suspended, put in a job, then resumed; two threads fill the result's strings while the
// caller waits. The job is ended before those threads are joined, and the result is used only
// after that.
std::string name_of(const std::string& kv) { return kv.substr(0, kv.find('=', kv.empty() || kv[0] != '=' ? 0 : 1)); }

// One argument as CommandLineToArgvW and the C runtime read it back.
void quote(std::wstring& out, const std::wstring& a) {
    // An empty argument needs quotes too, or it would vanish from the line.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        out += a;
        return;
    }
    out += L'"';
    for (auto it = a.begin();; ++it) {
        // Backslashes are counted before they are written, because they are special only in front
        // of a quote.
        std::size_t slashes = 0;
        while (it != a.end() && *it == L'\\') {
            ++it;
            ++slashes;
        }
        if (it == a.end()) {
            out.append(slashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // One extra backslash escapes the quote itself: a"b becomes "a\"b", and one backslash
            // before a quote becomes three.
            out.append(slashes * 2 + 1, L'\\');
            out += L'"';
        } else {
            out.append(slashes, L'\\');
            out += *it;
        }
    }
    out += L'"';
}

// {"tool", "a b", ""} gives tool "a b" "".
std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (const auto& a : argv) {
        if (!line.empty()) line += L' ';
        quote(line, win::wide(a));
    }
    return line;
}

// Owns one handle. CreateFileW reports failure as INVALID_HANDLE_VALUE, so that is turned into
// null and null alone means empty; reset clears the field so the destructor does not close twice.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    ~Handle() { reset(); }
    void reset() {
        if (h) ::CloseHandle(h);
        h = nullptr;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

HANDLE null_device(bool write) {
    // TRUE makes the handle inheritable, which a handle named in an InheritOnly list must be.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                         OPEN_EXISTING, 0, nullptr);
}

// Returns when ReadFile fails, as it does once the last write end is closed, so every copy of that
// end must go before a join can finish.
void drain(HANDLE from, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    while (::ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) into.append(buf, n);
}

}  // namespace

std::vector<std::string> environment(const std::vector<std::string>& set, const std::vector<std::string>& unset) {
    std::vector<std::string> out;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one.
    for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
        std::string kv = win::utf8(e);
        // Windows keeps entries such as =C:=C:\dir; name_of looks past the leading equals sign, so
        // the name here is =C: and not empty.
        std::string n = name_of(kv);
        bool drop = false;
        // Names of the environment ignore case on Windows.
        auto same = [&](const std::string& a) {
            return a.size() == n.size() && ::CompareStringOrdinal(win::wide(a).c_str(), -1, win::wide(n).c_str(), -1,
                                                                  TRUE) == CSTR_EQUAL;
        };
        for (const auto& u : unset) drop = drop || same(u);
        for (const auto& s : set) drop = drop || same(name_of(s));
        if (!drop) out.push_back(std::move(kv));
    }
    if (block) ::FreeEnvironmentStringsW(block);
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

// The only handles a child may inherit: a listening socket handed on would
// keep the port after this program ended. The handles must outlive the list.
class InheritOnly {
public:
    template <std::size_t N>
    explicit InheritOnly(HANDLE (&handles)[N]) {
        // The first call only reports the size needed; the list is then set up inside buf_.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
        ::InitializeProcThreadAttributeList(list_, 1, 0, &size);
        ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                    nullptr);
    }
    // A copy would point into the other object's buffer and delete the same list twice.
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    ~InheritOnly() { ::DeleteProcThreadAttributeList(list_); }

    // The size must be that of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT. The
    // result borrows list_, so this object has to live until CreateProcessW returns.
    STARTUPINFOEXW startup(HANDLE in, HANDLE out, HANDLE err) const {
        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = in;
        si.StartupInfo.hStdOutput = out;
        si.StartupInfo.hStdError = err;
        si.lpAttributeList = list_;
        return si;
    }

private:
    std::vector<char> buf_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

Result run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::filesystem::path& cwd,
           std::chrono::milliseconds limit) {
    Result r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &sa, 0) || !::CreatePipe(&err_read, &err_write, &sa, 0))
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreatePipe");
    // sa made both ends of each pipe inheritable; the read ends are for this process alone, so
    // they lose that flag.
    Handle or_{out_read}, ow{out_write}, er{err_read}, ew{err_write};
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    Handle in{null_device(false)};

    std::wstring block;
    std::vector<std::wstring> vars;
    for (const auto& e : env) vars.push_back(win::wide(e));
    // Windows expects the block sorted without regard to case.
    std::sort(vars.begin(), vars.end(), [](const std::wstring& a, const std::wstring& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    for (const auto& v : vars) block += v + L'\0';
    // A=1 and B=2 give A=1, null, B=2, null, null. With no variables, this null and the string's
    // own terminator make up the pair.
    block += L'\0';

    HANDLE inherit[3] = {in.h, out_write, err_write};
    InheritOnly attrs(inherit);
    STARTUPINFOEXW si = attrs.startup(in.h, out_write, err_write);

    Handle job{::CreateJobObjectW(nullptr, nullptr)};
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION jl{};
    // Closing the job's handle ends whatever is still in it, also when an exception leaves this
    // function.
    jl.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &jl, sizeof jl);

    std::wstring line = command_line(argv);
    std::wstring dir = cwd.empty() ? std::wstring() : cwd.wstring();
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer. With no
    // application name it takes the program from the line's first argument.
    BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                               CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                                   EXTENDED_STARTUPINFO_PRESENT,
                               block.data(), dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    // Read at once, since closing the handles below could replace the last error.
    DWORD start_error = ok ? 0 : ::GetLastError();
    // With these copies open the readers would never see the pipes end and the joins would hang.
    ow.reset();
    ew.reset();
    if (!ok) {
        r.err = win::error_text(start_error);
        return r;
    }
    Handle process{pi.hProcess}, thread{pi.hThread};
    // In the job before its first instruction, so nothing it starts escapes.
    ::AssignProcessToJobObject(job.h, pi.hProcess);
    ::ResumeThread(pi.hThread);
    r.started = true;

    // From here to the joins each string belongs to its reader thread.
    std::thread out_reader(drain, out_read, std::ref(r.out));
    std::thread err_reader(drain, err_read, std::ref(r.err));
    // The cap keeps a very long limit from wrapping or turning into INFINITE. Only the program
    // itself is waited for; what it leaves running is ended with the job.
    DWORD waited = ::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(std::min<long long>(limit.count(), 0x7fffffff)));
    bool timed_out = waited == WAIT_TIMEOUT;
    // Ending a job does not wait for its processes, so the second call makes sure the program is
    // gone before TimedOut is thrown.
    if (timed_out) {
        ::TerminateJobObject(job.h, 1);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
    }
    // Grandchildren holding the pipes end with the job, so the readers finish.
    ::TerminateJobObject(job.h, 1);
    // Joined before the throw below: destroying a thread that is still joinable would end this
    // whole process.
    out_reader.join();
    err_reader.join();
    if (timed_out) {
        std::string what = argv.empty() ? "" : argv[0];
        for (std::size_t i = 1; i < argv.size() && i < 3; ++i) what += " " + argv[i];
        throw TimedOut(what + ": не закончилась за " + std::to_string(limit.count() / 1000) + " с");
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    // Codes above the int range turn negative: 0xC0000005 reads as -1073741819.
    r.status = static_cast<int>(code);
    return r;
}

int spawn_detached(const std::vector<std::string>& argv) {
    // One write handle serves both output and error, so the list needs two entries.
    Handle in{null_device(false)}, out{null_device(true)};
    HANDLE inherit[2] = {in.h, out.h};
    InheritOnly attrs(inherit);
    STARTUPINFOEXW si = attrs.startup(in.h, out.h, out.h);
    std::wstring line = command_line(argv);
    PROCESS_INFORMATION pi{};
    const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT;
    // Breaking away is tried first, so that a job around this program does not take the child down
    // with it. The null environment passes on this process's own.
    BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags | CREATE_BREAKAWAY_FROM_JOB,
                               nullptr, nullptr, &si.StartupInfo, &pi);
    DWORD e = ok ? 0 : ::GetLastError();
    // Other errors, such as a program that is not found, are not retried.
    if (!ok && e == ERROR_ACCESS_DENIED) {
        // A job that forbids breaking away: start inside it instead.
        ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo,
                              &pi);
        e = ok ? 0 : ::GetLastError();
    }
    // Closing the two handles below does not end the program; it only drops this process's hold on
    // it.
    if (!ok) return win::errno_of(e);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return 0;
}

// The path goes in as UTF-8 because command_line widens each argument again.
int show_folder(const std::filesystem::path& folder) { return spawn_detached({"explorer", win::utf8(folder.wstring())}); }

// The shell's own verb: whatever the person chose as the default browser.
int open_in_browser(const std::string& url) {
    auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", win::wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW signals success by a value above 32; it is not a real handle and needs no
    // closing.
    return rc > 32 ? 0 : win::errno_of(static_cast<DWORD>(::GetLastError()));
}

}  // namespace velkin::process
