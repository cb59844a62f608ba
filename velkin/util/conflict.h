// Refusals meant for the writer: the one failure whose message is a finished
// Russian sentence shown unchanged, raised before anything is written. The
// editor answers it with status 400 and refusal_body(); the command line
// prints its message. Every other failure is unexpected and keeps its type name.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "velkin/util/json_io.h"

namespace velkin {

struct Conflict : std::runtime_error {
    explicit Conflict(const std::string& message) : std::runtime_error(message) {}
    Conflict(const std::string& message, std::string reason_)
        : std::runtime_error(message), reason(std::move(reason_)) {}

    // The code a window branches on, so that no window ever tests the wording:
    // "stale" for a page changed elsewhere, the update's "server", "network",
    // "trust", "cancelled", "platform", "fingerprint", and the codes the
    // operations give the refusals a writer may confirm past.
    std::optional<std::string> reason;
    // The update's mark of a trust failure that most likely clears by itself.
    std::optional<bool> soft;
    // The update's HTTP status of a refused fetch ("404"), for its own retries.
    std::optional<std::string> code;
    // The update's mark of a failed signature check, for its one retry.
    std::optional<std::string> signature;
    // What a window needs beside the sentence, as keys of the answer (the
    // titles of the pages that link to a page, say). Never `error`, `reason`
    // or `soft`: those are the fields above.
    json details = json::object();
};

// Returns the answer to a refusal: `error` = its message, `reason` when it
// carries a non-empty one, `soft` when it is marked soft, then every key of
// `details`. `code` and `signature` stay inside the update subsystem.
json refusal_body(const Conflict& c);

}  // namespace velkin
