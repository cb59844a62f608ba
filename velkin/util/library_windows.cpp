/*
 * Finds a DLL in the installation's library folder, loads it and resolves the one symbol asked
 * for, telling the outcome by the returned state. One mutex covers the whole call.
 */
#include "velkin/util/library.h"

#include <filesystem>
#include <mutex>

#include "velkin/util/files.h"
#include "velkin/util/windows.h"

namespace velkin::library {

namespace fs = std::filesystem;

Loaded load(std::string_view name, const char* symbol) {
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    Loaded out;
    fs::path path = files::install_dir().parent_path().parent_path() / DIR / files::path(std::string(name) + std::string(SUFFIX));
    std::error_code ec;
    // With ec the check does not throw: a path that cannot be examined reads as missing, and why
    // stays empty.
    if (!fs::exists(path, ec)) return out;
    // The library's own folder first for what it stands on, never the
    // current folder.
    HMODULE handle = ::LoadLibraryExW(path.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!handle) {
        out.state = Loaded::State::failed;
        out.why = files::str(path) + ": " + win::error_text(::GetLastError());
        return out;
    }
    out.entry = reinterpret_cast<void*>(::GetProcAddress(handle, symbol));
    // The handle is not freed here, so the DLL stays mapped even when the symbol is absent.
    if (!out.entry) {
        out.state = Loaded::State::failed;
        out.why = files::str(path) + ": библиотека от другой версии Velkin";
        return out;
    }
    out.state = Loaded::State::loaded;
    return out;
}

}  // namespace velkin::library
