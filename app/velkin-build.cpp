// velkin-build: the site builder as a program of its own, for scripts and
// CI jobs that only build (no editor, no migration of old projects).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "velkin/site/build.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return velkin::site::build_command(args, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "\n  " << e.what() << "\n\n";
        return 1;
    }
}
