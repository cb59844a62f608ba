// The real editor program started on a free loopback port with its own HOME,
// and a minimal HTTP/1.1 client that writes requests byte for byte, so tests
// can send what no browser would (foreign Host headers, broken request lines,
// oversized bodies).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run.h"

#ifndef _WIN32
// Starts the editor as a child process and talks to it over plain loopback sockets. The
// constructor of Editor picks a port, sends the child's output to files, spawns it and probes the
// port until a connection succeeds, the child ends or the wait runs out. A Client given that port
// connects on its first send, then turns the bytes that come back into a Reply. Bytes received
// beyond one answer stay in the Client's buffer for the next, so requests and answers must
// alternate in order. Thin socket wrappers hide the system differences; a negative descriptor
// means no socket.
extern char** environ;
#endif

namespace velkin::testing {

namespace fs = std::filesystem;

// The few socket calls a client needs, on both systems.
#ifdef _WIN32
using socklen_t = int;
inline int close_socket(std::intptr_t fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
inline std::intptr_t new_socket() {
    // A function-local static runs its initializer once, even with several threads, so Winsock is
    // started before the first socket and not again.
    static const bool started = [] {
        WSADATA d;
        return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
    // The editor is created with handle inheritance on; without this flag it would inherit the
    // test's sockets and could keep connections open after the test closes them.
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    // INVALID_SOCKET becomes -1, so callers can test for a negative value on both systems.
    return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
}
inline int poll_one(std::intptr_t fd, int timeout_ms) {
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, timeout_ms);
}
constexpr int SEND_FLAGS = 0;
inline constexpr int SIGKILL = 9;  // ended from outside, as TerminateProcess does
#else
inline int close_socket(std::intptr_t fd) { return ::close(static_cast<int>(fd)); }
// SOCK_CLOEXEC keeps the descriptor out of the spawned editor, which could otherwise hold a
// connection open after the test closes its end.
inline std::intptr_t new_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
inline int poll_one(std::intptr_t fd, int timeout_ms) {
    // The result is positive when there is data or the peer hung up, 0 on timeout and negative on
    // failure. After a hang-up the following recv reports the end.
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
}
// Writing to a connection the peer has closed would raise SIGPIPE and end the whole test program;
// with this flag send just fails and request can reconnect.
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#endif

// A port no one listens on right now (the kernel's choice).
inline int free_port() {
    auto fd = new_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port field is left at zero, which asks the kernel to choose; getsockname then reads the
    // chosen number back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    // The socket must be closed before the number is handed out, or the editor could not bind the
    // same port.
    close_socket(fd);
    return port;
}

inline std::intptr_t connect_to(int port) {
    auto fd = new_socket();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close_socket(fd);
        return -1;
    }
    return fd;
}

struct Reply {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool closed = false;  // the server closed the connection after answering
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
    // The lookup is exact and the stored names are lower case, so ask for "content-length", not
    // "Content-Length". A missing header gives an empty string, the same as an empty value.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// One connection, kept alive across requests.
// How long a test waits for an answer it expects. The Windows suites run
// under Wine beside the other suites, where on a two-core machine a first
// answer has been seen to take over 20 s; a real hang still fails, later.
#ifdef _WIN32
constexpr int REPLY_WAIT_MS = 90000;
constexpr int START_WAIT_MS = 60000;
#else
constexpr int REPLY_WAIT_MS = 20000;
constexpr int START_WAIT_MS = 10000;
#endif

// Owns one descriptor, which is why copying is deleted: two copies would close the same one. The
// connection is opened by send_raw when needed, so creating a Client before the server listens
// does no harm.
class Client {
  public:
    explicit Client(int port) : port_(port) {}
    ~Client() { drop(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void drop() {
        if (fd_ >= 0) close_socket(fd_);
        fd_ = -1;
        // Leftover bytes belong to the old connection; kept, they would be read as the start of
        // the next answer.
        buf_.clear();
    }
    bool send_raw(const std::string& bytes) {
        if (fd_ < 0) fd_ = connect_to(port_);
        if (fd_ < 0) return false;
        std::size_t off = 0;
        while (off < bytes.size()) {
            // One send may take only part of the bytes, so the loop goes on from `off` until
            // everything is handed over.
            auto n = ::send(fd_, bytes.data() + off, static_cast<int>(bytes.size() - off), SEND_FLAGS);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads one answer; status 0 when the connection ended first.
    Reply read_reply(int timeout_ms = REPLY_WAIT_MS) {
        Reply r;
        std::size_t head_end;
        while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(timeout_ms)) {
                // A timeout or a receive error leads here just like a closed connection, since
                // fill returns false for all of them. The timeout applies to each wait for more
                // bytes, not to the whole answer.
                r.closed = true;
                return r;
            }
        std::string head = buf_.substr(0, head_end);
        // The 4 is the length of the blank-line separator. What remains is the start of the body
        // and perhaps of a later answer.
        buf_.erase(0, head_end + 4);
        std::size_t eol = head.find("\r\n");
        std::string status_line = head.substr(0, eol);
        // Fixed offsets: in "HTTP/1.1 200 OK" the version takes positions 0 to 7, the code 9 to 11
        // and the reason starts at 13. A line of 13 characters or fewer has no reason.
        r.status = std::stoi(status_line.substr(9, 3));
        r.reason = status_line.size() > 13 ? status_line.substr(13) : "";
        // A head with only a status line has no line break, so the position is put at the end and
        // the header loop is skipped.
        std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            // The cast matters: tolower is undefined for a negative char, which a byte above 127
            // can be.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // A repeated header overwrites the earlier one, so the last value is kept.
            r.headers[name] = value;
            pos = e + 2;
        }
        // Content-Length alone decides the body's size. Without it the body is empty and any bytes
        // that follow stay in the buffer.
        std::size_t len = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        while (buf_.size() < len)
            if (!fill(timeout_ms)) break;
        // If the connection ends early, the body holds just what arrived, so it can be shorter
        // than the announced length while the status is still set.
        r.body = buf_.substr(0, len);
        buf_.erase(0, std::min(len, buf_.size()));
        if (r.header("connection") == "close") {
            r.closed = true;
            // Dropping here makes the next request open a new connection instead of writing to one
            // the server is closing.
            drop();
        }
        return r;
    }
    // Each entry of `headers` is a full "Name: value" line without its line break, written
    // unchecked. Turning `default_headers` off removes Host and Origin, so a test can supply its
    // own or none; Content-Length is still added.
    Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                  std::vector<std::string> headers = {}, bool default_headers = true) {
        std::string req = method + " " + target + " HTTP/1.1\r\n";
        std::string p = std::to_string(port_);
        if (default_headers) {
            req += "Host: 127.0.0.1:" + p + "\r\n";
            if (method == "POST") req += "Origin: http://127.0.0.1:" + p + "\r\n";
        }
        for (const auto& h : headers) req += h + "\r\n";
        // A POST with an empty body still announces a length of 0.
        if (method == "POST" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        if (!send_raw(req)) {
            // A kept-alive connection the server closed meanwhile: try once anew.
            drop();
            // drop left no descriptor, so this send connects again. Only a failed send is
            // repeated; once it succeeds, a missing answer is returned as status 0.
            if (!send_raw(req)) return Reply{};
        }
        return read_reply();
    }
    Reply get(const std::string& target, std::vector<std::string> headers = {}) {
        return request("GET", target, "", std::move(headers));
    }
    Reply post(const std::string& target, const nlohmann::ordered_json& body) {
        return request("POST", target, body.dump());
    }
    int port() const { return port_; }

  private:
    bool fill(int timeout_ms) {
        if (fd_ < 0) return false;
        if (poll_one(fd_, timeout_ms) <= 0) return false;
        char tmp[65536];
        auto n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
    int port_;
    std::intptr_t fd_ = -1;
    std::string buf_;
};

// The editor program serving on its own port with HOME in a temporary
// folder; stopped (SIGTERM) when the object goes.
class Editor {
  public:
    // `args` follow the program name (for example a project folder).
    explicit Editor(std::vector<std::string> args = {}, const fs::path& home = {}, int port = 0)
        : port_(port ? port : free_port()), home_(home.empty() ? own_home_.path : home) {
        // The output files live in the object's own temporary folder even when the caller supplies
        // another home.
        out_ = own_home_.path / "editor.out";
        err_ = own_home_.path / "editor.err";
        start(std::move(args));
    }
    // Runs before the members are destroyed, so the process has ended by the time its temporary
    // folder is removed.
    ~Editor() { stop(); }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    int port() const { return port_; }
    long pid() const { return static_cast<long>(pid_); }
    const fs::path& home() const { return home_; }
    // The file is read anew on each call, so output can be checked while the editor is still
    // running.
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

    // Waits for the process to end; its exit status, or 128 + signal.
#ifdef _WIN32
    int wait() {
        if (!process_) return status_;
        ::WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        ::CloseHandle(process_);
        // Clearing the handle makes a second wait return the stored status instead of using a
        // closed handle.
        process_ = nullptr;
        pid_ = -1;
        status_ = static_cast<int>(code);
        return status_;
    }
    // Windows has no signals to send: the program is ended from outside.
    int signal_and_wait(int) {
        // The 1 becomes the exit status that wait returns, whichever signal number was passed.
        if (process_) ::TerminateProcess(process_, 1);
        return wait();
    }
    void stop() {
        if (process_) signal_and_wait(15);
    }
#else
    int wait() {
        if (pid_ <= 0) return status_;
        int st = 0;
        ::waitpid(pid_, &st, 0);
        // Once reaped, the number may be given to another process; -1 keeps a later signal from
        // reaching it.
        pid_ = -1;
        // A process killed by SIGKILL gives 128 + 9 = 137; one that handles the signal and exits
        // gives its own exit code.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    int signal_and_wait(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
        return wait();
    }
    void stop() {
        if (pid_ > 0) signal_and_wait(SIGTERM);
    }
#endif
    bool ready() const { return ready_; }

  private:
    void start(std::vector<std::string> args) {
        std::vector<std::string> argv = {VELKIN_BINARY};
        for (auto& a : args) argv.push_back(a);
        auto envs = process::environment({"HOME=" + files::str(home_), "USERPROFILE=" + files::str(home_),
                                          "VELKIN_PORT=" + std::to_string(port_)},
                                         {"DISPLAY", "WAYLAND_DISPLAY"});
        spawn(argv, envs);
        // Ready once it accepts a connection; a program that ends first
        // (refused start) is left for the test to inspect.
        for (int i = 0; i < START_WAIT_MS / 25; ++i) {
            // Checked before connecting, so a refused start ends the wait at once and leaves
            // ready_ false.
            if (exited()) return;
            auto fd = connect_to(port_);
            if (fd >= 0) {
                close_socket(fd);
                ready_ = true;
                return;
            }
            // With 25 ms steps, 10000 ms allows 400 tries and 60000 ms allows 2400. Running out of
            // tries does not throw; ready_ simply stays false.
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
#ifdef _WIN32
    void spawn(const std::vector<std::string>& argv, const std::vector<std::string>& envs) {
        auto wide = [](const std::string& s) { return files::path(s).wstring(); };
        std::wstring line;
        // The quotes keep a path with spaces together as one argument.
        for (const auto& a : argv) line += L"\"" + wide(a) + L"\" ";
        std::wstring block;
        for (const auto& e : envs) block += wide(e) + L'\0';
        // The block ends with an extra null after the last entry's own: A=1 and B=2 become A=1,
        // null, B=2, null, null.
        block += L'\0';
        // TRUE makes the handles opened with it inheritable, which the child needs to use them as
        // its standard streams.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        auto open = [&](const fs::path& p, bool write) {
            // Sharing for reading and writing lets the test open the output files while the editor
            // still has them open.
            return ::CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &sa, write ? CREATE_ALWAYS : OPEN_EXISTING, 0, nullptr);
        };
        HANDLE in = open(L"NUL", false), out = open(out_, true), err = open(err_, true);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = in;
        si.hStdOutput = out;
        si.hStdError = err;
        PROCESS_INFORMATION pi{};
        // CreateProcessW may modify the command line, so it gets a writable buffer. The Unicode
        // flag is needed because the environment block is wide.
        BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                                   nullptr, &si, &pi);
        ::CloseHandle(in);
        ::CloseHandle(out);
        ::CloseHandle(err);
        if (!ok) throw std::runtime_error("cannot start the editor");
        ::CloseHandle(pi.hThread);
        process_ = pi.hProcess;
        pid_ = static_cast<long>(pi.dwProcessId);
    }
    bool exited() {
        if (!process_ || ::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
        wait();
        return true;
    }
    HANDLE process_ = nullptr;
    long pid_ = -1;
#else
    void spawn(std::vector<std::string> argv, std::vector<std::string> envs) {
        // These arrays point into the strings of `argv` and `envs`, which must stay unchanged
        // until posix_spawn returns. Both end with a null pointer.
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : envs) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // posix_spawn does not search PATH, so the first argument must be a path to the program.
        if (::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0)
            throw std::runtime_error("cannot start the editor");
        posix_spawn_file_actions_destroy(&fa);
    }
    bool exited() {
        int st = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. When it returns the pid, the child
        // has been reaped, so the status must be saved here for wait.
        if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    }
    pid_t pid_ = -1;
#endif
    static std::string slurp(const fs::path& p) {
        return files::read_if(p).value_or("");
    }

    // Must stay declared before home_, which may take its path: members are initialized in
    // declaration order, whatever the constructor's list says.
    TempDir own_home_;
    int port_;
    fs::path home_;
    fs::path out_, err_;
    // Stays -1 until the process has been reaped.
    int status_ = -1;
    bool ready_ = false;
};

}  // namespace velkin::testing
