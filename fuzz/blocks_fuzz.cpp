// Fuzz target for the block model: page text read, written and read again
// must give the same model; the JSON form must convert back to that model;
// and the same bytes taken as JSON from a window must convert, write and
// settle (written and read once more, the model stays what it became).
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz blocks_fuzz
// Run:   build-fuzz/blocks_fuzz -max_total_time=300 fuzz/corpus/blocks
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velkin/blocks/blocks.h"
#include "velkin/util/json_io.h"

using namespace velkin::blocks;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const Page& a, const Page& b, const std::string& text) {
    std::fprintf(stderr, "%s\ninput: %s\nfirst: %s\nwritten: %s\nsecond: %s\n", what, std::string(input).c_str(),
                 velkin::dump_compact(to_json(a)).c_str(), text.c_str(), velkin::dump_compact(to_json(b)).c_str());
    std::abort();
}

// Totality of the reader in the sense that matters here: every character of
// a non-blank body line reaches the model. Checked cheaply on the characters
// that no markup consumes (ASCII letters; digits go with list markers): each
// must appear in the blocks' JSON at least as often as in the body.
void check_letters_kept(std::string_view page_text, const Page& page) {
    std::string text = split_front(page_text).second;
    std::string model = velkin::dump_compact(to_json(page.blocks));
    std::size_t in_text[128] = {}, in_model[128] = {};
    for (unsigned char c : text)
        if (c < 128 && std::isalpha(c)) ++in_text[c];
    for (unsigned char c : model)
        if (c < 128) ++in_model[c];
    for (int c = 0; c < 128; ++c)
        if (in_text[c] > in_model[c]) {
            std::fprintf(stderr, "character '%c' lost\ninput: %s\nmodel: %s\n", c, std::string(text).c_str(), model.c_str());
            std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    Page first = parse(text);
    check_letters_kept(text, first);
    std::string written = serialize(first.meta, first.blocks);
    Page second = parse(written);
    if (!(second == first)) fail("round trip changed the model", text, first, second, written);

    Page from_json = page_from_json(to_json(first));
    if (!(from_json == first)) fail("JSON form changed the model", text, first, from_json, written);
    if (to_json_text(first) != velkin::dump_compact(to_json(first)))
        fail("JSON text differs from the printed JSON form", text, first, first, to_json_text(first));

    json j = json::parse(text, nullptr, false);
    if (!j.is_discarded()) {
        Page outside = page_from_json(j);
        std::string once_text = serialize(outside.meta, outside.blocks);
        Page once = parse(once_text);
        std::string twice_text = serialize(once.meta, once.blocks);
        Page twice = parse(twice_text);
        if (!(twice == once)) fail("model from JSON did not settle", text, once, twice, twice_text);
    }
    return 0;
}
