// The project's build lock: polled without blocking, so that the wait has a
// bound on every system and a refusal can say why.
#include "velkin/site/build_lock.h"

#include <system_error>
#include <thread>

#include "velkin/site/site.h"
#include "velkin/util/contained.h"

namespace velkin::site {

std::chrono::milliseconds BUILD_LOCK_WAIT{std::chrono::seconds(30)};

namespace {
constexpr std::chrono::milliseconds POLL{50};
}  // namespace

BuildLock::BuildLock(const projects::Project& project) {
    fs::path cache = project.cache();
    std::error_code ec;
    // A link in the cache folder's place would have the lock file made where
    // it points (the image cache is switched off for the same reason).
    if (files::link_on_way(project.root, cache / BUILD_LOCK_FILE)) return;
    fs::create_directories(cache, ec);
    if (ec) return;
    auto take = [&]() -> bool {
        try {
            lock_ = files::FileLock::try_take(cache / BUILD_LOCK_FILE);
            return true;  // taken, or held by another
        } catch (const std::system_error&) {
            return false;  // no lock can be kept here
        }
    };
    if (!take() || lock_) return;
    say("этот проект уже собирается в другой программе или в другом окне, ждём конца той сборки");
    auto until = std::chrono::steady_clock::now() + BUILD_LOCK_WAIT;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(POLL);
        if (!take() || lock_) return;
    }
    throw BuildBusy("Этот проект уже собирается в другой программе или в другом окне, и та сборка не кончилась за " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(BUILD_LOCK_WAIT).count()) +
                    " с. Дождитесь её конца и повторите сборку.");
}

}  // namespace velkin::site
