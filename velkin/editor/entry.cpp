// The editor server and the desktop window are not part of this build yet;
// saying so plainly beats starting something half-made.
#include "velkin/editor/entry.h"

#include <cstdio>

namespace velkin::editor {

namespace {
int not_yet() {
    std::fputs("\n  Редактор пока недоступен в этой версии Velkin. "
               "Доступны команды: velkin new, velkin build, velkin help.\n\n",
               stderr);
    return 1;
}
}  // namespace

int run_browser(const std::vector<std::string>&) { return not_yet(); }
int run_desktop(const std::vector<std::string>&) { return not_yet(); }

}  // namespace velkin::editor
