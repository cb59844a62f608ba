// The start program: reads the arguments, picks one of six actions and hands
// over. Everything beyond choosing belongs to the package.

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "velkin/editor/entry.h"
#include "velkin/projects/project.h"
#include "velkin/site/build.h"
#include "velkin/util/conflict.h"
#include "velkin/util/exceptions.h"
#include "velkin/util/files.h"
#include "velkin/util/system.h"
#include "velkin/util/utf8.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* APP_NAME = "Velkin";

// Packaged desktop builds set this at build time; a plain build never starts
// the window on its own.
#ifdef VELKIN_PACKAGED
constexpr bool PACKAGED = true;
#else
constexpr bool PACKAGED = false;
#endif

// Output is written as bytes: the program's texts are UTF-8 and the C
// locale must not get a chance to translate or reject them.
void out(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
void err(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stderr); }

int refuse(const std::string& message) {
    std::fflush(stdout);
    err("\n  " + message + "\n\n");
    return 1;
}

std::string read_version() {
    auto text = velkin::files::read_if(velkin::files::install_dir() / "VERSION");
    if (!text) return "0.0.0";
    std::string v(velkin::utf8::trim(*text));
    return v.empty() ? "0.0.0" : v;
}

std::string help_text() {
    struct Row {
        const char* form;
        const char* what;
    };
    const Row rows[] = {
        {"velkin", "открыть редактор на последнем проекте"},
        {"velkin <папка>", "открыть редактор на этом проекте"},
        {"velkin desktop [<папка>]", "открыть редактор в своём окне"},
        {"velkin build <папка>", "собрать сайт документации"},
    };
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, velkin::utf8::length(r.form));
    std::string s = "Velkin — конструктор пользовательской документации.\n\n";
    for (const auto& r : rows) {
        s += r.form;
        s.append(width + 2 - velkin::utf8::length(r.form), ' ');
        s += r.what;
        s += '\n';
    }
    s += "velkin new <папка> \"Название продукта\"\n\n";
    return s;
}

int cmd_build(const std::vector<std::string>& args) {
    std::string folder = args.size() > 1 ? args[1] : ".";
    auto project = velkin::projects::Project::load(velkin::files::path(folder));
    if (project.needs_migration()) project.migrate();
    velkin::site::build_project(project);
    return 0;
}

int cmd_new(const std::vector<std::string>& args) {
    if (args.size() < 3)
        return refuse("Укажите папку и название: velkin new ./моя-справка \"Мой продукт\"");
    auto project = velkin::projects::Project::create(velkin::files::path(args[1]), args[2]);
    std::string root = velkin::files::str(project.root);
    out("\n  Проект создан: " + root + "\n  Откройте его: velkin " + root + "\n\n");
    return 0;
}

int run(const std::vector<std::string>& args) {
    const std::string first = args.empty() ? "" : args[0];
    if (first == "-h" || first == "--help" || first == "help") {
        out(help_text());
        return 0;
    }
    if (first == "-v" || first == "--version" || first == "version") {
        out(std::string(APP_NAME) + " " + read_version() + "\n");
        return 0;
    }
    if (first == "build") return cmd_build(args);
    if (first == "new") return cmd_new(args);
    // The web view's developer tools are for developers' builds only.
    if (first == "desktop") return velkin::editor::run_desktop({args.begin() + 1, args.end()}, !PACKAGED);
    if (args.empty() && PACKAGED) return velkin::editor::run_desktop({}, !PACKAGED);
    return velkin::editor::run_browser(args);
}

}  // namespace

int main(int argc, char** argv) {
    velkin::sys::utf8_console();
    std::vector<std::string> args = velkin::sys::arguments(argc, argv);
    try {
        return run(args);
    } catch (const velkin::Conflict& e) {
        return refuse(e.what());
    } catch (const std::exception& e) {
        // A full disk is the writer's to mend, told in their words.
        if (auto full = velkin::files::out_of_space(e)) return refuse(*full);
        std::fflush(stdout);
        err(velkin::type_name(e) + ": " + e.what() + "\n");
        return 1;
    }
}
