// The program's side of the window library: found beside the program, loaded
// on the first init(), and every call handed to it.
#include <dlfcn.h>

#include <filesystem>

#include "velkin/editor/window/module.h"
#include "velkin/util/files.h"

namespace velkin::editor::window {

namespace fs = std::filesystem;

namespace {

const char* const IN_BROWSER = "  Редактор открывается в браузере: velkin <папка проекта>\n";

const Toolkit* toolkit = nullptr;

// The installed tree: share/velkin is install_dir(), lib/ is its sibling.
fs::path library_path() { return files::install_dir().parent_path().parent_path() / LIBRARY; }

}  // namespace

bool init(std::string& why) {
    if (!toolkit) {
        static Host host;
        host.navigation_for = navigation_for;
        std::error_code ec;
        fs::path icon = files::install_dir() / "velkin.png";
        if (fs::is_regular_file(icon, ec)) host.icon = icon.string();

        fs::path library = library_path();
        if (!fs::exists(library, ec)) {
            why = std::string("В этой сборке Velkin нет своего окна.\n") + IN_BROWSER;
            return false;
        }
        // Loaded for good: windows and the toolkit's threads live until exit.
        void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* detail = ::dlerror();
            why = std::string("Окно Velkin не открылось: не загрузилась его библиотека ") + library.string() +
                  ".\n  Подробности: " + (detail ? detail : "нет") + "\n" + IN_BROWSER;
            return false;
        }
        auto entry = reinterpret_cast<Entry>(::dlsym(handle, ENTRY));
        if (!entry) {
            why = "Окно Velkin не открылось: библиотека " + library.string() +
                  " от другой версии Velkin. Переустановите программу.\n" + IN_BROWSER;
            return false;
        }
        toolkit = entry(&host);
    }
    if (!toolkit->init()) {
        why = std::string("Окно Velkin не открылось: нет графического сеанса.\n") + IN_BROWSER;
        return false;
    }
    return true;
}

Window* create(const WindowSpec& spec) { return toolkit->create(spec); }

void run() { toolkit->run(); }

std::vector<std::string> choose_folder(Window* w, const std::string& start) { return toolkit->choose_folder(w, start); }

void close(Window* w) { toolkit->close(w); }

}  // namespace velkin::editor::window
