// The desktop command of a build made without the window toolkit.
#include <cstdio>

#include "velkin/editor/entry.h"

namespace velkin::editor {

int run_desktop(const std::vector<std::string>&, bool) {
    std::fputs("\n  В этой сборке Velkin нет своего окна.\n"
               "  Редактор открывается в браузере: velkin <папка проекта>\n\n",
               stderr);
    return 1;
}

}  // namespace velkin::editor
