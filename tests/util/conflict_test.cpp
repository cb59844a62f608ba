#include "velkin/util/conflict.h"

#include <gtest/gtest.h>

namespace velkin {
namespace {

// The answer of a refusal carries the codes and facts a window branches on,
// and nothing the update subsystem keeps for itself.
TEST(Conflict, AnswerCarriesReasonSoftAndDetails) {
    struct Case {
        const char* name;
        Conflict c;
        json body;
    };
    Conflict linked("На страницу ссылаются: А.", "linked");
    linked.details["pages"] = json::array({"А"});
    linked.details["error"] = "не это";
    Conflict soft("Подпись не прошла", "trust");
    soft.soft = true;
    soft.code = "404";
    soft.signature = "1";
    Conflict blank("Нельзя", "");
    blank.soft = false;
    Case cases[] = {
        {"message alone", Conflict("Нельзя"), {{"error", "Нельзя"}}},
        {"empty reason and soft false are left out", blank, {{"error", "Нельзя"}}},
        {"details follow, never in place of the message", linked,
         {{"error", "На страницу ссылаются: А."}, {"reason", "linked"}, {"pages", {"А"}}}},
        {"code and signature stay inside", soft, {{"error", "Подпись не прошла"}, {"reason", "trust"}, {"soft", true}}},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_body(c.c), c.body) << c.name;
}

}  // namespace
}  // namespace velkin
