// Pictures stored on several threads give the import of one thread: the same
// pages, report and answers, each distinct picture stored once, never more
// held in flight than the budget allows, and progress up to the last one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "tests/docx/package_builder.h"

using namespace velkin::docx;
using namespace velkin::docx::testing;

namespace {

// Answers by content alone, as the project's image store does, and refuses
// bytes that begin with "BAD". Safe on several threads.
struct ContentStore {
    std::mutex m;
    std::vector<std::string> calls;  // the bytes of every save, in order
    int in_flight = 0;
    int most_in_flight = 0;
    std::chrono::milliseconds pause{0};

    SaveImage callback() {
        return [this](const std::string& bytes, const std::string&) -> std::string {
            {
                std::lock_guard lock(m);
                calls.push_back(bytes);
                most_in_flight = std::max(most_in_flight, ++in_flight);
            }
            std::this_thread::sleep_for(pause);
            std::lock_guard lock(m);
            --in_flight;
            if (bytes.starts_with("BAD")) throw std::runtime_error("битая картинка");
            return "img/" + std::to_string(std::hash<std::string>{}(bytes)) + ".webp";
        };
    }
};

struct Case {
    const char* name;
    Docx docx;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        // One part shown three times, two parts with equal bytes, distinct
        // ones, and a picture in a table-of-contents paragraph that is never
        // read at all.
        Docx d;
        d.styles = pstyle("H1", "heading 1") + pstyle("TOC1", "toc 1");
        d.media = {{"a.png", "AAAA"}, {"b.png", "BB"}, {"copy.png", "AAAA"}, {"c.png", "CCC"}, {"toc.png", "TT"}};
        d.body = p(r("Глава"), styled("H1")) + p(drawing("rIdtoc.png"), styled("TOC1")) +
                 p(r("Вот ") + drawing("rIda.png", "Схема") + r(" и ") + drawing("rIdb.png")) + p(drawing("rIda.png")) +
                 p(drawing("rIdcopy.png")) + p(r("Ещё глава"), styled("H1")) + p(drawing("rIdc.png") + drawing("rIda.png"));
        out.push_back({"repeated and distinct", d});
    }
    {
        Docx d;
        d.media = {{"good1.png", "G1"}, {"broken.png", "BADPNG"}, {"good2.png", "G22"}};
        d.body = p(drawing("rIdgood1.png")) + p(drawing("rIdbroken.png")) + p(r("и ") + drawing("rIdgood2.png")) +
                 p(drawing("rIdbroken.png"));
        out.push_back({"a broken picture among good ones", d});
    }
    {
        // A refused picture frees a place under the limit of distinct
        // pictures, which the one past the limit takes.
        Docx d;
        std::string body = drawing("rId0.png");
        d.media["0.png"] = "BAD0";
        for (int i = 1; i <= MAX_IMAGES; ++i) {
            std::string name = std::to_string(i) + ".png";
            d.media[name] = "P" + std::to_string(i);
            body += drawing("rId" + name);
        }
        d.body = p(body);
        out.push_back({"a refusal under the limit", d});
    }
    return out;
}

}  // namespace

TEST(DocxParallelPictures, SameImportAsOneThread) {
    for (auto& c : cases()) {
        std::string blob = c.docx.build();
        ContentStore one;
        Result expected = parse(blob, one.callback(), "Книга");

        ContentStore many;
        ImageStore store;
        store.save = many.callback();
        store.threads = 4;
        Result got = parse(blob, store, "Книга");

        EXPECT_EQ(describe(got), describe(expected)) << c.name;
        EXPECT_EQ(got.pages, expected.pages) << c.name;
        EXPECT_EQ(got.images, expected.images) << c.name;
        EXPECT_EQ(got.troubles, expected.troubles) << c.name;
        // Each distinct content saved once: the one-thread import saves per
        // part, so it saves equal bytes under two names twice.
        std::set<std::string> distinct(one.calls.begin(), one.calls.end());
        std::multiset<std::string> saved(many.calls.begin(), many.calls.end());
        EXPECT_EQ(std::set<std::string>(saved.begin(), saved.end()), distinct) << c.name;
        EXPECT_EQ(saved.size(), distinct.size()) << c.name << ": no picture stored twice";
    }
}

TEST(DocxParallelPictures, BudgetAndProgress) {
    Docx d;
    std::string body;
    for (int i = 0; i < 12; ++i) {
        std::string name = std::to_string(i) + ".png";
        d.media[name] = std::string(static_cast<std::size_t>(i + 1), 'x');
        body += p(drawing("rId" + name));
    }
    d.body = body + p(drawing("rId0.png"));
    ContentStore many;
    many.pause = std::chrono::milliseconds(20);
    std::vector<std::pair<int, int>> told;
    ImageStore store;
    store.save = many.callback();
    store.threads = 8;
    store.weight = [](std::string_view) { return std::uint64_t{10}; };
    store.budget = 25;
    store.progress = [&](int stored, int of) { told.emplace_back(stored, of); };
    Result res = parse(d.build(), store);
    EXPECT_EQ(res.images, 12);
    EXPECT_LE(many.most_in_flight, 2) << "two of weight 10 fit in 25, never three";
    ASSERT_EQ(told.size(), 13u);
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(told[static_cast<std::size_t>(i)], std::pair(i, 12));

    // A picture heavier than the whole budget still goes, alone.
    ContentStore alone;
    alone.pause = std::chrono::milliseconds(5);
    store.save = alone.callback();
    store.weight = [](std::string_view) { return std::uint64_t{100}; };
    store.progress = nullptr;
    EXPECT_EQ(parse(d.build(), store).images, 12);
    EXPECT_EQ(alone.most_in_flight, 1);
}
