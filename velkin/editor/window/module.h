// The window library's boundary. The toolkit lives in a library of its own
// that only `velkin desktop` loads (util/library.h): every other command, the
// editor in a browser tab and the builds start without mapping the browser
// engine and the interface toolkit.
#pragma once

#include <string>
#include <string_view>

#include "velkin/editor/desktop.h"
#include "velkin/editor/window/toolkit.h"

namespace velkin::editor::window {

// What the program lends the library for as long as the process lives.
struct Host {
    Navigation (*navigation_for)(std::string_view uri);
    std::string icon;  // the windows' icon file; empty: none
};

// The library's operations, as toolkit.h describes them.
struct Toolkit {
    bool (*init)();
    Window* (*create)(const WindowOptions& options);
    void (*run)();
    std::vector<std::string> (*choose_folder)(Window* w, const std::string& start);
    void (*close)(Window* w);
};

// The library's one exported symbol. The number changes with Host or
// Toolkit, so a library left over from another build is refused by name
// instead of being called with the wrong layout.
inline constexpr const char* ENTRY = "velkin_window_toolkit_1";
using Entry = const Toolkit* (*)(const Host* program);

// The library's file in library::DIR.
inline constexpr const char* LIBRARY = "velkin-window";

}  // namespace velkin::editor::window
