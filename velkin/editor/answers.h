// Answers of the reading routes, kept until anything in their project's
// folder changes. A writer's window asks for the same page, tree and search
// again and again; reading and parsing every page of a document for each ask
// is what made those answers slow. Changes are learnt from the kernel
// (inotify) before every look-up, so an edit made by hand in another program
// shows at the very next request, exactly as without the store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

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

// Starts watching `root` (the project folder the answer is read from) before
// the answer is computed, so a change made while it is computed is seen.
Ticket begin(const std::string& key, const std::string& root);

// Keeps `body` unless something changed since `t` was given.
void store(const Ticket& t, std::string body);

// Forgets every kept answer: the editor itself changed something.
void forget();

// For tests and benchmarks: the number of kept answers.
std::size_t size();

}  // namespace velkin::editor::answers
