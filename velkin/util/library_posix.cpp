#include "velkin/util/library.h"

#include <dlfcn.h>

#include <filesystem>
#include <mutex>

#include "velkin/util/files.h"

namespace velkin::library {

namespace fs = std::filesystem;

Loaded load(std::string_view name, const char* symbol) {
    // dlerror's text is per thread, but two loads at once would still
    // interleave their dlopen/dlerror pairs on some C libraries.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    Loaded out;
    fs::path path = files::install_dir().parent_path().parent_path() / DIR / (std::string(name) + std::string(SUFFIX));
    std::error_code ec;
    if (!fs::exists(path, ec)) return out;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* detail = ::dlerror();
        out.state = Loaded::State::failed;
        out.why = path.string() + ": " + (detail ? detail : "не загрузилась");
        return out;
    }
    out.entry = ::dlsym(handle, symbol);
    if (!out.entry) {
        out.state = Loaded::State::failed;
        out.why = path.string() + ": библиотека от другой версии Velkin";
        return out;
    }
    out.state = Loaded::State::loaded;
    return out;
}

}  // namespace velkin::library
