// The browser mode of the editor; the program's own window is the window
// library's (window/).
#include "velkin/editor/entry.h"

#include "velkin/editor/server.h"

namespace velkin::editor {

int run_browser(const std::vector<std::string>& args) { return main(args); }

}  // namespace velkin::editor
