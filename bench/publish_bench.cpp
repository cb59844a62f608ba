// A whole-process driver of delivery for bench/publish.sh: publishes the
// already built sites of a project to a folder or through git, so that
// hyperfine can time it against cp -r and a plain git commit in one run.
//
//   publish_bench folder PROJECT TARGET
//   publish_bench git PROJECT
#include <cstdio>

#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"

using namespace velkin;

int main(int argc, char** argv) {
    if (argc < 3 || (std::string(argv[1]) == "folder" && argc < 4)) {
        std::fprintf(stderr, "usage: publish_bench folder PROJECT TARGET | git PROJECT\n");
        return 2;
    }
    std::lock_guard guard(projects::LOCK);
    projects::open_project(argv[2]);
    projects::Project project = projects::project();
    std::vector<std::string> ids = publish::delivered_documents(project);
    json r;
    if (std::string(argv[1]) == "folder") {
        r = publish::publish_to_folder(argv[3], project, ids);
    } else {
        json cfg = publish::config(project);
        r = publish::git_publish(project, ids, "bench", cfg);
    }
    std::printf("%s\n", r.dump().c_str());
    return r["ok"] == true ? 0 : 1;
}
