// The program's side of the window library: loaded on the first init(), and
// every call handed to it.
#include <filesystem>

#include "velkin/editor/window/module.h"
#include "velkin/util/files.h"
#include "velkin/util/library.h"

namespace velkin::editor::window {

namespace fs = std::filesystem;

namespace {

// Carries its own two-space indent because run_desktop indents only the first line of `why`.
const char* const IN_BROWSER = "  Редактор открывается в браузере: velkin <папка проекта>\n";

// Null until the library's entry has returned its table; the forwarding calls below dereference it
// unchecked, so init() must succeed before them.
const Toolkit* toolkit = nullptr;

}  // namespace

bool init(std::string& why) {
    if (!toolkit) {
        // Static because the library keeps this pointer and reads it long after init() returns, on
        // each navigation decision for instance.
        static Host host;
        host.navigation_for = navigation_for;
        std::error_code ec;
        fs::path icon = files::install_dir() / "velkin.png";
        // With `ec` a failed lookup doesn't throw; the icon stays empty and the windows go without
        // one.
        if (fs::is_regular_file(icon, ec)) host.icon = icon.string();

        library::Loaded lib = library::load(LIBRARY, ENTRY);
        if (lib.state == library::Loaded::State::missing) {
            why = std::string("В этой сборке Velkin нет своего окна.\n") + IN_BROWSER;
            return false;
        }
        if (lib.state == library::Loaded::State::failed) {
            why = "Окно Velkin не открылось: не загрузилась его библиотека.\n  Подробности: " + lib.why + "\n" +
                  IN_BROWSER;
            return false;
        }
        toolkit = reinterpret_cast<Entry>(lib.entry)(&host);
    }
    // Outside the load block: after a failure here, another init() reuses the loaded library and
    // only tries the display again.
    if (!toolkit->init()) {
        why = std::string("Окно Velkin не открылось: нет графического сеанса.\n") + IN_BROWSER;
        return false;
    }
    return true;
}

Window* create(const WindowOptions& options) { return toolkit->create(options); }

void run() { toolkit->run(); }

std::vector<std::string> choose_folder(Window* w, const std::string& start) { return toolkit->choose_folder(w, start); }

void close(Window* w) { toolkit->close(w); }

}  // namespace velkin::editor::window
