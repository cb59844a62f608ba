// Answers of the reading routes, kept until anything in their project's
// folder changes. A writer's window asks for the same page, tree and search
// again and again; reading and parsing every page of a document for each ask
// is what made those answers slow. Changes are learnt from the kernel
// (inotify) before every look-up, so an edit made by hand in another program
// shows at the very next request, exactly as without the store; where the
// file system does not report changes, nothing is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velkin/projects/project.h"

namespace velkin::editor::answers {

// What a miss hands to `store`: the answer may be kept only if nothing
// changed between the look-up and the store.
struct Ticket {
    std::string key;
    std::uint64_t generation = 0;
    bool keep = false;  // false: the project cannot be watched exactly
};

// The kept body for `key` (the request target as sent), if any.
std::optional<std::string> find(const std::string& key);

// Starts watching `project` (the one the answer is read from, already
// accepted by the request's scope) before the answer is computed, so that a
// change made while it is computed is seen. Watches only what kept answers
// read: the settings files, documents/ with each document's settings, and
// every content folder. Keeps nothing for a project on a file system that
// does not report its changes.
Ticket begin(const std::string& key, const projects::Project& project);

// Keeps `body` unless something changed since `t` was given.
void store(const Ticket& t, std::string body);

// Forgets every kept answer: the editor itself changed something. The kept
// page files (projects/kept_pages.h) stay: they learn of each file the
// editor wrote from the watcher, like of any other change.
void forget();

}  // namespace velkin::editor::answers
