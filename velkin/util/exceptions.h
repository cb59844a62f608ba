// Naming a failure nobody expected, for the last line of defence (the
// command line's and the editor's): the exception's own class, without its
// namespaces, before its text.
#pragma once

#include <exception>
#include <string>

namespace velkin {

// "filesystem_error" for a std::filesystem::filesystem_error, and so on.
std::string type_name(const std::exception& e);

}  // namespace velkin
