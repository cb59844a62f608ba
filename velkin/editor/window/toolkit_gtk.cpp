// The window toolkit on GTK 3 and WebKitGTK 4.1, built as the window library
// that `velkin desktop` loads (module.h). Every GTK call happens on the
// main thread: calls from request threads are carried there as idle tasks
// of the default main context. The web view keeps to the editor's own
// address (navigation_for); everything else goes to the person's browser.
#include "velkin/editor/window/module.h"
#include "velkin/util/library.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <chrono>
#include <future>
#include <memory>
#include <thread>


extern char** environ;

namespace velkin::editor::window {

namespace {

// What the program lends the library: set once by the entry, before init.
const Host* host = nullptr;

struct FolderAsk {
    std::string start;
    std::promise<std::vector<std::string>> answer;
    bool answered = false;  // main thread only
    GtkFileChooserNative* dialog = nullptr;
    void give(std::vector<std::string> paths) {
        if (answered) return;
        answered = true;
        answer.set_value(std::move(paths));
    }
};

}  // namespace

struct Window {
    GtkWidget* gtk = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> closed{false};
    std::vector<std::shared_ptr<FolderAsk>> asks;  // main thread only
};

namespace {

int open_windows = 0;  // main thread only

// The person's browser, mail program and so on: started without a shell, the
// address one argument of its own, never waited for.
void open_outside(const std::string& uri) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    const char* opener = "xdg-open";
    char* argv[] = {const_cast<char*>(opener), const_cast<char*>(uri.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return;  // nothing to open with: the link simply does nothing
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses: the engine's own choice
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    const char* raw = webkit_uri_request_get_uri(request);
    std::string uri = raw ? raw : "";
    Navigation where = host->navigation_for(uri);
    if (where == Navigation::system_browser) open_outside(uri);
    // The window never opens a second window, not even onto the editor.
    if (where == Navigation::stay && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->closed = true;
    // A request waiting on a dialog of this window gets its answer: cancelled.
    for (auto& ask : w->asks) {
        if (ask->dialog) {
            gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(ask->dialog));
            g_object_unref(ask->dialog);
            ask->dialog = nullptr;
        }
        ask->give({});
    }
    w->asks.clear();
    if (--open_windows == 0) gtk_main_quit();
}

struct AskTask {
    Window* w;
    std::shared_ptr<FolderAsk> ask;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* task = static_cast<AskTask*>(data);
    std::shared_ptr<FolderAsk> ask = task->ask;
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
        g_slist_free_full(names, g_free);
    }
    std::erase(task->w->asks, ask);
    ask->give(std::move(paths));
    // Last: dropping the dialog also drops `task` with the signal connection.
    if (ask->dialog) {
        GtkFileChooserNative* own = ask->dialog;
        ask->dialog = nullptr;
        g_object_unref(own);
    }
}

gboolean show_folder_dialog(gpointer data) {
    auto* task = static_cast<AskTask*>(data);
    Window* w = task->w;
    if (w->closed) {
        task->ask->give({});
        delete task;
        return G_SOURCE_REMOVE;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "Выберите папку", GTK_WINDOW(w->gtk), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Выбрать", "Отмена");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    std::string start = task->ask->start.empty() ? g_get_home_dir() : task->ask->start;
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    task->ask->dialog = dialog;
    w->asks.push_back(task->ask);
    // The task lives as long as the dialog's signal connection.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_folder_response), task,
                          [](gpointer t, GClosure*) { delete static_cast<AskTask*>(t); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

gboolean load_content(gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto* options = static_cast<WindowOptions*>(g_object_get_data(G_OBJECT(w->gtk), "velkin-options"));
    if (!w->closed && options) {
        if (!options->url.empty())
            webkit_web_view_load_uri(w->view, options->url.c_str());
        else
            webkit_web_view_load_html(w->view, options->html.c_str(), nullptr);
    }
    return G_SOURCE_REMOVE;
}

bool init() {
    g_set_prgname("velkin");
    // GTK would switch every locale category to the person's; under a Russian
    // locale strtod and printf would then read and write "1,5" for 1.5 in
    // page fields and build output. Only the character set (window titles
    // reach the X server converted by it) and the toolkit's own texts follow
    // the person's settings; numbers stay as the C locale writes them.
    gtk_disable_setlocale();
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    if (!gtk_init_check(nullptr, nullptr)) return false;
    g_set_application_name("Velkin");
    if (!host->icon.empty()) gtk_window_set_default_icon_from_file(host->icon.c_str(), nullptr);
    return true;
}

Window* create(const WindowOptions& options) {
    auto* w = new Window;
    w->gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->gtk), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->gtk), options.width, options.height);
    if (options.min_width > 0 && options.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = options.min_width;
        geometry.min_height = options.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->gtk), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    w->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_developer_extras(settings, options.developer_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);
    gtk_container_add(GTK_CONTAINER(w->gtk), GTK_WIDGET(w->view));
    g_signal_connect(w->gtk, "destroy", G_CALLBACK(on_destroy), w);
    g_object_set_data_full(G_OBJECT(w->gtk), "velkin-options", new WindowOptions(options),
                           [](gpointer p) { delete static_cast<WindowOptions*>(p); });
    ++open_windows;
    gtk_widget_show_all(w->gtk);
    g_idle_add(load_content, w);
    return w;
}

void run() {
    if (open_windows > 0) gtk_main();
}

std::vector<std::string> choose_folder(Window* w, const std::string& start) {
    auto ask = std::make_shared<FolderAsk>();
    ask->start = start;
    auto answer = ask->answer.get_future();
    g_main_context_invoke(nullptr, show_folder_dialog, new AskTask{w, ask});
    // The window may close, and the loop end, before the task runs.
    using namespace std::chrono_literals;
    while (answer.wait_for(100ms) != std::future_status::ready)
        if (w->closed) return {};
    return answer.get();
}

void close(Window* w) {
    if (w->closed) return;
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* win = static_cast<Window*>(data);
            if (!win->closed) gtk_widget_destroy(win->gtk);
            return G_SOURCE_REMOVE;
        },
        w);
}

const Toolkit TOOLKIT{init, create, run, choose_folder, close};

}  // namespace

}  // namespace velkin::editor::window

extern "C" VELKIN_EXPORT const velkin::editor::window::Toolkit* velkin_window_toolkit_1(
    const velkin::editor::window::Host* program) {
    velkin::editor::window::host = program;
    return &velkin::editor::window::TOOLKIT;
}
