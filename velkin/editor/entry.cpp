// The two ways the editor is shown: a browser tab served from this process,
// or the program's own window, which this build does not have yet.
#include "velkin/editor/entry.h"

#include <cstdio>

#include "velkin/editor/server.h"

namespace velkin::editor {

int run_browser(const std::vector<std::string>& args) { return main(args); }

int run_desktop(const std::vector<std::string>&) {
    std::fputs("\n  В этой сборке Velkin нет своего окна.\n"
               "  Редактор открывается в браузере: velkin <папка проекта>\n\n",
               stderr);
    return 1;
}

}  // namespace velkin::editor
