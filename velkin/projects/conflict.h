// The one failure whose message is a finished Russian sentence shown to the
// writer unchanged. Raised before anything is written; the editor answers it
// with status 400.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace velkin {

struct Conflict : std::runtime_error {
    explicit Conflict(const std::string& message) : std::runtime_error(message) {}
    // Set only by the self-update subsystem, to tell kinds of failure apart.
    std::optional<std::string> reason;
    std::optional<bool> soft;
    std::optional<std::string> code;
    std::optional<std::string> signature;
};

}  // namespace velkin
