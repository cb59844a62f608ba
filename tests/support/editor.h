// The real editor program started on a free loopback port with its own HOME,
// and a minimal HTTP/1.1 client that writes requests byte for byte, so tests
// can send what no browser would (foreign Host headers, broken request lines,
// oversized bodies).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/run.h"

// The environment of the test process, which `Editor::start` copies entry by entry for the child.
extern char** environ;

namespace velkin::testing {

namespace fs = std::filesystem;

// A port no one listens on right now (the kernel's choice).
inline int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port stays 0, which asks the kernel to choose one at bind. `getsockname` then
    // reads the choice, and the socket is closed so that the editor can bind the port itself.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Returns a connected descriptor that the caller must close, or -1. The client uses it for
// requests and `Editor::start` as its readiness probe.
inline int connect_to(int port) {
    // Close-on-exec keeps the descriptor out of editor programs spawned later, which would
    // otherwise hold the connection open.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Reply {
    // Stays 0 when no complete head arrived, so a test can tell a missing answer from an HTTP
    // error.
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool closed = false;  // the server closed the connection after answering
    nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
    // Ask in lower case, as `read_reply` stores the names that way. An absent header and an empty
    // one both give an empty string.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// One connection, kept alive across requests.
class Client {
  public:
    // Opens nothing yet; the first `send_raw` connects.
    explicit Client(int port) : port_(port) {}
    ~Client() { drop(); }
    // A copy would close the same descriptor a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Unread bytes go with the connection, or they would be taken for the start of the next
    // answer. Calling it again does no harm.
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buf_.clear();
    }
    bool send_raw(const std::string& bytes) {
        if (fd_ < 0) fd_ = connect_to(port_);
        if (fd_ < 0) return false;
        std::size_t off = 0;
        // One `send` may accept only part of the bytes, so the loop goes on from where it stopped.
        while (off < bytes.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise
            // SIGPIPE and end the test program.
            ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads one answer; status 0 when the connection ended first.
    Reply read_reply(int timeout_ms = 20000) {
        Reply r;
        std::size_t head_end;
        // Reads until the blank line that ends the head. The timeout applies to each wait, not to
        // the whole answer, and running out of time is reported like a closed connection.
        while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
            if (!fill(timeout_ms)) {
                r.closed = true;
                return r;
            }
        std::string head = buf_.substr(0, head_end);
        buf_.erase(0, head_end + 4);
        std::size_t eol = head.find("\r\n");
        std::string status_line = head.substr(0, eol);
        // In `HTTP/1.1 200 OK` the code starts at offset 9 and the reason at 13; a status line
        // with no reason leaves it empty.
        r.status = std::stoi(status_line.substr(9, 3));
        r.reason = status_line.size() > 13 ? status_line.substr(13) : "";
        std::size_t pos = eol == std::string::npos ? head.size() : eol + 2;
        while (pos < head.size()) {
            std::size_t e = head.find("\r\n", pos);
            // The head was cut before its final line break, so the last header has none after it
            // and runs to the end.
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(pos, e - pos);
            auto colon = line.find(':');
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // When a header is repeated, the last value wins.
            r.headers[name] = value;
            pos = e + 2;
        }
        // The body is measured by Content-Length alone; without that header it is left empty.
        std::size_t len = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
        // If the connection ends early, the body holds what did arrive and the status is kept.
        while (buf_.size() < len)
            if (!fill(timeout_ms)) break;
        r.body = buf_.substr(0, len);
        // Removes just this body; bytes beyond it belong to the next answer.
        buf_.erase(0, std::min(len, buf_.size()));
        if (r.header("connection") == "close") {
            r.closed = true;
            drop();
        }
        return r;
    }
    Reply request(const std::string& method, const std::string& target, const std::string& body = "",
                  std::vector<std::string> headers = {}, bool default_headers = true) {
        std::string req = method + " " + target + " HTTP/1.1\r\n";
        std::string p = std::to_string(port_);
        // With `default_headers` off, neither Host nor Origin is added, so the caller's own lines
        // are the only ones sent.
        if (default_headers) {
            req += "Host: 127.0.0.1:" + p + "\r\n";
            if (method == "POST") req += "Origin: http://127.0.0.1:" + p + "\r\n";
        }
        for (const auto& h : headers) req += h + "\r\n";
        // A POST states its length even when it is 0, so the server knows that no body follows.
        if (method == "POST" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        if (!send_raw(req)) {
            // A kept-alive connection the server closed meanwhile: try once anew.
            drop();
            // Only a failed send is repeated. If the connection ends while the answer is being
            // read, the caller gets status 0.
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
    // Waits for data and appends one chunk to `buf_`. False covers no connection, timeout, error
    // and the server closing its side.
    bool fill(int timeout_ms) {
        if (fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
    int port_;
    int fd_ = -1;
    std::string buf_;
};

// The editor program serving on its own port with HOME in a temporary
// folder; stopped (SIGTERM) when the object goes.
class Editor {
  public:
    // `args` follow the program name (for example a project folder).
    explicit Editor(std::vector<std::string> args = {}, const fs::path& home = {}, int port = 0)
        : port_(port ? port : free_port()), home_(home.empty() ? own_home_.path : home) {
        // The output files live in the editor's own temporary folder even when the caller supplies
        // another HOME.
        out_ = own_home_.path / "editor.out";
        err_ = own_home_.path / "editor.err";
        start(std::move(args));
    }
    // The body runs before the members are destroyed, so the process has ended by the time its
    // temporary folder object goes.
    ~Editor() { stop(); }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const fs::path& home() const { return home_; }
    // Reads the file anew on each call, so it also works while the program runs and shows what it
    // has written so far.
    std::string out() const { return slurp(out_); }
    std::string err() const { return slurp(err_); }

    // Waits for the process to end; its exit status, or 128 + signal.
    int wait() {
        // Once the process is reaped, the stored status is returned, so repeated calls agree. It
        // also keeps -1 from `waitpid`, where it would mean any child.
        if (pid_ <= 0) return status_;
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        // A process ended by SIGTERM, signal 15, gives 128 + 15 = 143.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    int signal_and_wait(int sig) {
        // The check matters: `kill` with -1 would signal every process the user may reach.
        if (pid_ > 0) ::kill(pid_, sig);
        return wait();
    }
    void stop() {
        if (pid_ > 0) signal_and_wait(SIGTERM);
    }
    bool ready() const { return ready_; }

  private:
    void start(std::vector<std::string> args) {
        std::vector<std::string> argv = {VELKIN_BINARY};
        for (auto& a : args) argv.push_back(a);
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            std::string name = kv.substr(0, kv.find('='));
            // HOME and VELKIN_PORT are set afresh below, and an inherited entry would leave two
            // values for one name. Without the display variables the child does not see the
            // desktop session.
            if (name == "HOME" || name == "VELKIN_PORT" || name == "DISPLAY" || name == "WAYLAND_DISPLAY")
                continue;
            envs.push_back(kv);
        }
        envs.push_back("HOME=" + home_.string());
        envs.push_back("VELKIN_PORT=" + std::to_string(port_));
        // These arrays point into the strings of `argv` and `envs`, which must not change until
        // the spawn is done. Both end with a null pointer, as `posix_spawn` requires.
        std::vector<char*> cargv, cenv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : envs) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // Output goes to files rather than pipes, so the child cannot block on a full pipe that
        // nobody reads.
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0)
            throw std::runtime_error("cannot start the editor");
        posix_spawn_file_actions_destroy(&fa);
        // Ready once it accepts a connection; a program that ends first
        // (refused start) is left for the test to inspect.
        for (int i = 0; i < 400; ++i) {
            int st = 0;
            // WNOHANG returns at once, with 0 while the child runs. A child found ended is reaped
            // here, so its status is stored for `wait`.
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return;
            }
            int fd = connect_to(port_);
            if (fd >= 0) {
                ::close(fd);
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    static std::string slurp(const fs::path& p) {
        FILE* f = std::fopen(p.c_str(), "rb");
        // A file that cannot be opened reads as empty text.
        if (!f) return "";
        std::string s;
        char b[4096];
        std::size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) s.append(b, n);
        std::fclose(f);
        return s;
    }

    // Declared first because the initialisers of the members below use its path.
    TempDir own_home_;
    int port_;
    fs::path home_;
    fs::path out_, err_;
    // -1 means there is no process to signal or wait for.
    pid_t pid_ = -1;
    int status_ = -1;
    bool ready_ = false;
};

}  // namespace velkin::testing
