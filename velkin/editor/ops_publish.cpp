// The publish operation: build, the checks that hold a publication back,
// delivery to the configured target, and the marks of what readers have
// seen. The build runs under the build lock; delivery after it is released,
// under the project's lock against builds in other programs.
#include <optional>

#include "velkin/editor/editor.h"
#include "velkin/editor/request.h"
#include "velkin/util/conflict.h"
#include "velkin/projects/marks.h"
#include "velkin/projects/workspace.h"
#include "velkin/publish/publish.h"
#include "velkin/site/build_lock.h"
#include "velkin/util/conflict.h"
#include "velkin/util/files.h"

namespace velkin::editor {

json op_publish(const json& req) {
    // Read before the build, so that a message that is no text is refused
    // before anything is written.
    std::string message = request::text(req, "message");
    projects::Project project = projects::project();
    // 1-2. Build every ready document; learn where the sites go.
    publish::BuildReport report = publish::run_build();
    json cfg = publish::config(project);
    std::string target = cfg.value("target", "none");
    json answer = publish::to_json(report);
    answer["target"] = target;
    answer["site"] = files::str(project.out());

    // 3. Nothing leaves the machine while a check fails, unless the writer,
    // shown the problems, asked for it in so many words (`anyway`). A build
    // that stopped left no whole site to send, so that is never sent.
    bool anyway = request::flag(req, "anyway");
    if (!report.ok || (!report.warnings.empty() && !anyway)) {
        answer["delivery"] = {{"target", target}, {"ok", false}, {"held", true}};
        return answer;
    }
    bool overridden = !report.warnings.empty();

    // 4-6. Deliver what was built, with the settings read again after the
    // build: to a folder, through git, or nowhere.
    project = projects::project();
    std::vector<std::string> ids = publish::delivered_documents(project);
    json delivery;
    // A build of the project in another program must not swap a site out
    // from under the delivery that copies it.
    std::optional<site::BuildLock> no_build;
    try {
        if (target == "folder" || target == "git") no_build.emplace(project);
    } catch (const site::BuildBusy& busy) {
        answer["delivery"] = {{"target", target}, {"ok", false}, {"error", busy.what()}};
        return answer;
    }
    if (target == "folder") {
        std::string folder = cfg["folder"].is_string() ? cfg["folder"].get<std::string>() : "";
        delivery = publish::publish_to_folder(folder, project, ids);
    } else if (target == "git") {
        if (message.find_first_not_of(" \t\r\n") == std::string::npos) message = "обновление документации";
        delivery = publish::git_publish(project, ids, message, cfg);
    } else {
        target = "none";
        delivery = {{"ok", true}};
    }
    json with_target = {{"target", target}};
    for (const auto& [k, v] : delivery.items()) with_target[k] = v;
    if (overridden) with_target["overridden"] = true;

    // 7. Only a delivery that reached the readers marks the publication.
    if (with_target["ok"] == true) projects::mark_published(project);
    answer["delivery"] = std::move(with_target);
    return answer;
}

}  // namespace velkin::editor
