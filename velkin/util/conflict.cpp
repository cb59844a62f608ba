/*
 * Builds the JSON answer to a refusal; the exception's own fields go in first, so a detail never
 * replaces one of them.
 */
#include "velkin/util/conflict.h"

namespace velkin {

json refusal_body(const Conflict& c) {
    json body = json::object();
    body["error"] = c.what();
    if (c.reason && !c.reason->empty()) body["reason"] = *c.reason;
    if (c.soft && *c.soft) body["soft"] = true;
    if (c.details.is_object())
        for (const auto& [key, value] : c.details.items())
            if (!body.contains(key)) body[key] = value;
    return body;
}

}  // namespace velkin
