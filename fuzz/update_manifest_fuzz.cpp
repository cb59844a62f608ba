// Fuzz target for what an update feed sends: any bytes, read as a manifest
// and its signature, give a check record or a refusal, without a crash, a
// hang or undefined behaviour; no bytes verify against a key they were not
// signed with; a build's file name taken from the manifest never leads out
// of the feed's folder; base64 reads back what it wrote.
//
// Build: CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELKIN_FUZZ=ON -DVELKIN_TESTS=OFF
//        ninja -C build-fuzz update_manifest_fuzz
// Run:   build-fuzz/update_manifest_fuzz -max_total_time=300 fuzz/corpus/update_manifest
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velkin/update/update.h"

using velkin::json;
using namespace velkin::update;

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
    std::fprintf(stderr, "%s\ninput: %s\n", what, std::string(input).c_str());
    std::abort();
}

// A public key whose private half was thrown away when it was made.
const char* const FOREIGN_KEY = "IGbwXmvlJ/uHDaCRhGAlm0ciyz+9Jq06f3Ir6+yvj+0=";
const char* const FEED = "https://updates.example.org/velkin/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (velkin::base64::decode(velkin::base64::encode(text)) != std::string(text)) fail("base64 did not read back", text);
    (void)parse_version(text);
    (void)days_since(text);

    // The first 64 bytes as a signature over the rest, sent as one and as a list.
    Feed feed;
    feed.url = FEED;
    feed.keys = {FOREIGN_KEY};
    std::string_view signature = text.substr(0, std::min<std::size_t>(SIGNATURE_BYTES, text.size()));
    std::string_view signed_part = text.substr(signature.size());
    try {
        verify_manifest(feed, signed_part, velkin::base64::encode(signature));
        fail("a signature nobody could make verified", text);
    } catch (const velkin::Conflict&) {
    }
    try {
        verify_signatures(feed, signed_part, {velkin::base64::encode(signature), std::string(signature)});
        fail("a list of signatures nobody could make verified", text);
    } catch (const velkin::Conflict&) {
    }

    json manifest = json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return 0;
    json record = check_record(manifest, "0.1.0");
    if (!record.is_object() || !record["newer"].is_boolean() || !record["available"].is_boolean())
        fail("the check record lacks its fields", text);
    if (manifest.contains("platforms") && manifest["platforms"].is_object()) {
        for (const auto& [platform, entry] : manifest["platforms"].items()) {
            std::string url;
            try {
                url = build_url(FEED, entry);
            } catch (const velkin::Conflict&) {
                continue;
            }
            std::string rest = url.substr(std::string(FEED).size());
            if (url.compare(0, std::string(FEED).size(), FEED) != 0 || rest.empty() ||
                rest.find('/') != std::string::npos || rest[0] == '.')
                fail("a build address leaves the feed's folder", text);
        }
    }
    return 0;
}
