// The desktop shell: the editor served on a background thread and shown in a
// window of its own, a start-up failure shown in a small window, the native
// folder dialog and window closing handed to the server as its hooks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "velkin/editor/desktop.h"
#include "velkin/editor/editor.h"
#include "velkin/editor/entry.h"
#include "velkin/editor/server.h"
#include "velkin/editor/window/toolkit.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/system.h"

namespace velkin::editor {

namespace {

using namespace std::chrono_literals;

// How long a closed window waits for an operation that is still writing.
constexpr auto STOP_WAIT = 60s;

// Ends the process without running destructors of the toolkit's or the
// server's objects, which request threads may still be using.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    sys::end_now(status);
}

}  // namespace

int run_desktop(const std::vector<std::string>& args, bool developer_tools) {
    std::string why;
    if (!window::init(why)) {
#ifdef VELKIN_WINDOW_IN_BROWSER
        // No window of its own yet on this system: the editor opens in the
        // default browser instead, and says so.
        std::fprintf(stderr, "\n  %s\n", "У Velkin в Windows пока нет своего окна: редактор откроется в браузере.");
        return run_browser(args);
#endif
        std::fprintf(stderr, "\n  %s\n", why.c_str());
        return 1;
    }

    // 1-2. Bind the port; a failure is shown in a window, there may be no console.
    std::unique_ptr<Server> server;
    try {
        server = prepare(args);
    } catch (const CannotStart& e) {
        window::WindowOptions failure;
        failure.title = APP_NAME;
        failure.html = failure_page(e.what());
        failure.width = FAILURE_WIDTH;
        failure.height = FAILURE_HEIGHT;
        window::create(failure);
        window::run();
        end_process(1);
    }
    sys::ignore_broken_pipe();

    // 3. Serve in the background; the window's loop holds the main thread.
    Server* serving = server.get();
    std::thread([serving] { serving->serve_forever(); }).detach();

    // 4-5. The window, and the hooks before its first request can arrive: its
    // page starts loading only once the loop runs.
    window::WindowOptions options;
    options.title = APP_NAME;
    options.url = url();
    options.width = WIDTH;
    options.height = HEIGHT;
    options.min_width = MIN_WIDTH;
    options.min_height = MIN_HEIGHT;
    options.developer_tools = developer_tools;
    window::Window* editor_window = window::create(options);
    folder_picker = [editor_window](const std::string& start) -> std::string {
        auto chosen = window::choose_folder(editor_window, start);
        return chosen.empty() ? std::string() : chosen.front();
    };
    close_window = [editor_window] { window::close(editor_window); };

    // 6. Until the person closes the window, or the editor closes it.
    window::run();

    // 7. No new requests; an operation that is still writing files finishes
    // first: taking the workspace lock waits for it and keeps any other out.
    server->stop();
    auto until = std::chrono::steady_clock::now() + STOP_WAIT;
    while (!projects::LOCK.try_lock() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    end_process(0);
}

}  // namespace velkin::editor
