// The editor's HTTP server: a listening socket on the loopback address, one
// thread per connection, the checks every request passes (Host, Origin, body
// limits), the guard each route runs under, file and JSON answers, and the
// browser mode of the program. The routes themselves live in editor.h.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/util/json_io.h"
#include "velkin/util/net.h"

namespace velkin::editor {

namespace fs = std::filesystem;

// Why the editor could not start; the message is shown to the person as is.
struct CannotStart : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request target taken apart: the path percent-decoded as UTF-8, and each
// query key with all its values in order (keys in order of first appearance).
struct Target {
    std::string path;
    std::vector<std::pair<std::string, std::vector<std::string>>> query;
};
// Raw bytes of a target as UTF-8, each byte read as Latin-1 when they are not
// valid UTF-8; then the path decoded and the query parsed as a form query
// ("+" is a blank; keys without a value are left out).
Target decode_target(std::string_view raw);
// Percent-decodes `s`; the decoded bytes are read as UTF-8 with U+FFFD for
// what is not. `plus_as_space` for query keys and values.
std::string percent_decode(std::string_view s, bool plus_as_space);
// key -> first value, for the routes.
json first_values(const Target& t);

// A bound, listening socket that serves once serve_forever is called.
class Server {
  public:
    explicit Server(net::Socket fd) : fd_(fd) {}
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Accepts and serves until stop() is called (from any thread or a signal
    // handler). Returns after the listening socket is closed.
    void serve_forever();
    // Wakes serve_forever, which then returns; safe in a signal handler.
    void stop();

  private:
    std::atomic<net::Socket> fd_;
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
