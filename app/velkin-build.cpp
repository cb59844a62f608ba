// velkin-build: the site builder as a program of its own, for scripts and
// CI jobs that only build (no editor, no migration of old projects).
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkin/projects/project.h"
#include "velkin/site/build.h"
#include "velkin/util/files.h"

namespace {

constexpr std::string_view BUILD_USAGE = "использование: velkin-build [-h] [project]\n";
constexpr std::string_view BUILD_HELP =
    "использование: velkin-build [-h] [project]\n"
    "\n"
    "Сборка сайта документации\n"
    "\n"
    "позиционные аргументы:\n"
    "  project     папка проекта документации (по умолчанию текущая папка)\n"
    "\n"
    "параметры:\n"
    "  -h, --help  показать эту справку и выйти\n";

// Returns the exit status; help and refusals go to `out` and `err`.
int build_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::optional<std::string> folder;
    for (const std::string& a : args) {
        if (a == "-h" || a == "--help") {
            out << BUILD_HELP;
            return 0;
        }
        if (a.size() > 1 && a[0] == '-') {
            err << BUILD_USAGE << "velkin-build: ошибка: неизвестный параметр " << a << "\n";
            return 2;
        }
        if (folder) {
            err << BUILD_USAGE << "velkin-build: ошибка: лишний аргумент " << a << "\n";
            return 2;
        }
        folder = a;
    }
    velkin::projects::Project project;
    try {
        project = velkin::projects::Project::load(folder.value_or("."));
    } catch (const velkin::projects::ProjectError& e) {
        err << "\n  " << e.what() << "\n\n";
        return 1;
    }
    // Unlike `velkin build` this command leaves an old one-book layout alone:
    // such a folder, like one without any project, has no ready document, and
    // the builder's warning says so; the status tells scripts nothing was built.
    auto built = velkin::site::build_project(project, velkin::site::stream_sink(out), velkin::site::stream_sink(err));
    return built.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return build_command(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cout.flush();
        auto full = velkin::files::out_of_space(e);
        std::cerr << "\n  " << (full ? *full : std::string(e.what())) << "\n\n";
        return 1;
    }
}
