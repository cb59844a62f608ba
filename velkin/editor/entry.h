// Entry points of the editor: in a browser tab, or in the program's own
// window. Both take the command-line arguments they were handed (the first,
// when present and not beginning with "-", names the project to open).
#pragma once

#include <string>
#include <vector>

namespace velkin::editor {

// Serves the editor on the loopback address and opens the default browser.
// Returns the process exit status.
int run_browser(const std::vector<std::string>& args);

// Serves the editor on a background thread and shows it in a native window.
// Returns the process exit status.
int run_desktop(const std::vector<std::string>& args);

}  // namespace velkin::editor
