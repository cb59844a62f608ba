// Fetches and proves the build a feed offers, as the editor's download does:
// the signed manifest, then the build streamed to disk while hashed. For the
// download benchmark (bench/update_download.sh), run against a local feed.
//
//   update_fetch FEED_URL PUBLIC_KEY CA_FILE INTO
#include <cstdio>

#include "velkin/update/update.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: update_fetch FEED_URL PUBLIC_KEY CA_FILE INTO\n");
        return 2;
    }
    velkin::update::Feed feed;
    feed.url = argv[1];
    feed.keys = {argv[2]};
    feed.ca = argv[3];
    try {
        auto manifest = velkin::update::read_manifest(feed);
        auto path = velkin::update::download(feed, manifest, argv[4]);
        std::printf("%s\n", path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
