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

// Serves the editor on a background thread and shows it in a native window;
// the web view's developer tools only when asked (never in a packaged build).
// Returns the process exit status, or ends the process when the window closes.
// Says so, and returns 1, when the window library is not there or does not
// load, or there is no graphical session.
int run_desktop(const std::vector<std::string>& args, bool developer_tools);

}  // namespace velkin::editor
