// The editor's HTTP server as the program starts and stops it. Inside, one
// concern a file: the sockets (server_stream), the connections (server.cpp),
// vetting, guards and failures turned into answers (dispatch.cpp), the one
// route table (routes.cpp), request targets (target.h), start-up (startup.cpp).
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "velkin/projects/project.h"

namespace velkin::editor {

namespace fs = std::filesystem;

// Why the editor could not start; the message is shown to the person as is.
struct CannotStart : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bound, listening socket that serves once serve_forever is called.
class Server {
  public:
    explicit Server(int fd) : fd_(fd) {}
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Accepts and serves until stop() is called (from any thread or a signal
    // handler). Returns after the listening socket is closed.
    void serve_forever();
    // Async-signal-safe: wakes serve_forever, which then returns.
    void stop();

  private:
    std::atomic<int> fd_;  // -1 once stop() has closed it (Windows)
};

// Binds 127.0.0.1:port(), retrying while the address is in use until `wait`
// seconds have passed. Throws std::system_error with the socket's errno.
std::unique_ptr<Server> serve_on_port(double wait = 6.0);
// Checks the installation, remembers the project folder named first in `args`
// (the process arguments when absent) and binds. Throws CannotStart.
std::unique_ptr<Server> prepare(const std::optional<std::vector<std::string>>& args);
// The one-time start-up work (open the start-up project); runs once, on the
// first request that names the editor's own address; later requests wait
// until it is done.
void ensure_started();
// The explicit folder, else the recent projects; then the working folder:
// the first that loads as a ready project.
std::optional<projects::Project> pick_startup_project(const std::optional<fs::path>& explicit_path);
// Browser mode: serve on this thread, open the default browser, stop on
// Ctrl+C. Returns the exit status.
int main(const std::optional<std::vector<std::string>>& args);

}  // namespace velkin::editor
