// How the editor starts: taking the port (and waiting for a copy that is
// still letting it go), the one-time start-up work at the first request, the
// choice of the start-up project, and the browser mode with its banner,
// its browser tab and its end on Ctrl+C.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "velkin/editor/editor.h"
#include "velkin/editor/server.h"
#include "velkin/editor/server_stream.h"
#include "velkin/editor/serving.h"
#include "velkin/editor/update_flow.h"
#include "velkin/util/conflict.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"
#include "velkin/util/net.h"
#include "velkin/util/process.h"
#include "velkin/util/system.h"

namespace velkin::editor {

namespace {

using namespace std::chrono_literals;

// How long an interrupted editor waits for a running operation to finish.
constexpr auto STOP_WAIT = 60s;

std::optional<fs::path> STARTUP_PATH;
std::mutex STARTED;
bool started_flag = false;             // under STARTED
std::atomic<bool> startup_done{false};  // read without the lock

// Only where a graphical session exists; a server started over SSH or by a
// test has no browser to show.
void open_browser() { process::open_in_browser(url()); }

Server* RUNNING = nullptr;

void on_stop() {
    if (RUNNING) RUNNING->stop();
}

}  // namespace

std::unique_ptr<Server> serve_on_port(double wait) {
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    for (;;) {
        try {
            return std::make_unique<Server>(listen_on_loopback(port()));
        } catch (const std::system_error& e) {
            if (!net::address_in_use(e.code()) || Clock::now() >= deadline) throw;
        }
        std::this_thread::sleep_for(250ms);
    }
}

std::unique_ptr<Server> prepare(const std::optional<std::vector<std::string>>& args) {
    std::optional<fs::path> explicit_path;
    if (args && !args->empty() && !(*args)[0].empty() && (*args)[0][0] != '-')
        explicit_path = files::path((*args)[0]);
    std::error_code ec;
    if (!fs::is_directory(static_dir(), ec))
        throw CannotStart("Повреждена установка: не найдена папка " + files::str(static_dir()));
    STARTUP_PATH = explicit_path;
    try {
        return serve_on_port();
    } catch (const std::system_error& e) {
        if (net::address_in_use(e.code()))
            throw CannotStart(std::string(APP_NAME) + " уже запущен в другом окне.\nОткройте его или адрес " + url() +
                              " во вкладке браузера.\nЕсли прежнего окна нет, закройте программу и запустите заново.");
        throw CannotStart("Не удалось запустить: " + e.code().message());
    }
}

std::optional<projects::Project> pick_startup_project(const std::optional<fs::path>& explicit_path) {
    std::vector<fs::path> candidates;
    if (explicit_path) {
        candidates.push_back(*explicit_path);
    } else {
        for (const auto& r : projects::recent_projects())
            if (r.contains("path") && r["path"].is_string()) candidates.push_back(files::path(r["path"].get<std::string>()));
    }
    std::error_code ec;
    candidates.push_back(fs::current_path(ec));
    for (const auto& c : candidates) {
        try {
            auto p = projects::Project::load(c);
            if (p.is_ready()) return p;
        } catch (const std::exception&) {
            // A folder that has gone or cannot be read is simply not a candidate.
        }
    }
    return std::nullopt;
}

void ensure_started() {
    if (startup_done.load(std::memory_order_acquire)) return;
    // Later requests wait here until the work is done, so the first answers
    // already see the start-up project.
    std::lock_guard<std::mutex> g(STARTED);
    if (started_flag) return;
    started_flag = true;
    // Each step on its own: a failing one is reported and the rest still run,
    // and the request that triggered them is answered as usual.
    run_update_startup();
    try {
        auto project = pick_startup_project(STARTUP_PATH);
        if (project) {
            std::lock_guard<std::recursive_mutex> lock(projects::LOCK);
            try {
                projects::open_project(project->root);
            } catch (const Conflict&) {
            }
        }
    } catch (const std::exception& e) {
        log_line("! не удалось открыть проект при запуске: " + std::string(e.what()));
    }
    startup_done.store(true, std::memory_order_release);
}

int main(const std::optional<std::vector<std::string>>& args) {
    std::unique_ptr<Server> server;
    try {
        server = prepare(args);
    } catch (const CannotStart& e) {
        std::string text = "\n";
        std::string msg = e.what();
        std::size_t start = 0;
        while (start <= msg.size()) {
            auto nl = msg.find('\n', start);
            text += "  " + msg.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        text += "\n";
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 1;
    }
    std::string banner = "\n  " + std::string(APP_NAME) + " " + version() + "\n  Открыт по адресу " + url() +
                         "\n  Чтобы закрыть, нажмите Ctrl+C или просто закройте это окно.\n\n";
    std::fwrite(banner.data(), 1, banner.size(), stdout);
    std::fflush(stdout);

    RUNNING = server.get();
    sys::on_stop_request(on_stop);

    std::thread([] {
        std::this_thread::sleep_for(700ms);
        open_browser();
    }).detach();

    server->serve_forever();

    // An operation that is writing files finishes before the program ends:
    // taking the workspace lock waits for it and keeps any other from starting.
    auto until = Clock::now() + STOP_WAIT;
    while (!projects::LOCK.try_lock() && Clock::now() < until) std::this_thread::sleep_for(20ms);
    std::string bye = "\n  Редактор остановлен.\n";
    std::fwrite(bye.data(), 1, bye.size(), stdout);
    std::fflush(nullptr);
    // Request threads may still be blocked on the lock; ending here keeps
    // them from running into objects that are being destroyed.
    sys::end_now(0);
}

}  // namespace velkin::editor
