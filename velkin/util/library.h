// Libraries that the program loads only when a feature is first used (the
// window toolkit, the image codec). Linking them would map them, and the
// dozens of libraries they stand on, into every start: `velkin version`
// would pay a tenth of a second for a window it never opens.
#pragma once

#include <string>
#include <string_view>

namespace velkin::library {

// The one symbol such a library exports: on Windows a DLL without any
// dllexport would export every symbol it holds.
#ifdef _WIN32
#define VELKIN_EXPORT __declspec(dllexport)
#else
#define VELKIN_EXPORT __attribute__((visibility("default")))
#endif

// Where an installation keeps them: lib/velkin/ under the folder that holds
// bin/ with the program (and share/, see files::install_dir).
inline constexpr std::string_view DIR = "lib/velkin";
#ifdef _WIN32
inline constexpr std::string_view SUFFIX = ".dll";
#else
inline constexpr std::string_view SUFFIX = ".so";
#endif

struct Loaded {
    enum class State { loaded, missing, failed } state = State::missing;
    void* entry = nullptr;  // the named symbol when loaded
    std::string why;        // when failed: the loader's text, or the missing entry
};

// Loads `name` + SUFFIX of DIR for good (it is never unloaded) and finds `symbol` in
// it. A library without that symbol is from another build and counts as
// failed. Thread-safe.
Loaded load(std::string_view name, const char* symbol);

}  // namespace velkin::library
