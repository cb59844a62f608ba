// The editor's side of self-update: the seven update routes, the one
// background download with its progress and cancellation, and the start-up
// steps that recognise a finished update or rollback and remove the previous
// build after a week. These routes run without the workspace lock; the
// download state has a lock of its own, never held while another is taken.
#pragma once

#include <filesystem>
#include <string>

#include "velkin/util/json_io.h"

namespace velkin::editor {

// Days the previous build stays on disk after an update.
inline constexpr int KEEP_DAYS = 7;

// ~/.velkin/update: downloads, scripts, the note, the marker, the previous build.
std::filesystem::path update_dir();

json op_update_check(const json& req);
json op_update_download(const json& req);
json op_update_progress(const json& req);
json op_update_cancel(const json& req);
json op_update_forget(const json& req);
json op_update_install(const json& req);
json op_update_rollback(const json& req);

// Start-up steps, in this order, each on its own: a failing one is logged and
// the next still runs. read_update_marker must run at the first request: the
// install script takes the marker's disappearance as the sign that the new
// version came up.
void read_update_marker();
void read_rollback();
void tidy_update();
void run_update_startup();

// Takes a build already in the update folder as downloaded when its SHA-256
// matches the check record's; removes stale builds. Nothing once an
// installation has begun.
void adopt_downloaded(const json& record);
// Remembers the highest version the feed offered; true when `offered` is
// lower than one offered before.
bool remember_version(const std::string& offered);
// {from, at, can, shown}.
json rollback_info();

// Tests: the download state back to idle (no download may be running).
void reset_download_state();

}  // namespace velkin::editor
