// Sizes and modification times stand in for contents: reading metadata of a
// fifty-page document is instant, and the editor only touches a file when
// something really changed.
#include "velkin/projects/marks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "velkin/projects/moves.h"
#include "velkin/util/files.h"

namespace velkin::projects {

namespace {

std::string stat_mark(const fs::path& p) {
    auto st = files::stat(p);
    if (!st.exists()) return "0:0";
    return std::to_string(st.size) + ":" + std::to_string(st.mtime_ns);
}

std::string sha1_hex(std::string_view text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Relative paths of the page files content/*/*.md, in path order.
std::vector<fs::path> page_files(const fs::path& content) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(content, ec)) return out;
    for (const auto& sec : fs::directory_iterator(content, ec)) {
        if (!sec.is_directory(ec)) continue;
        for (const auto& f : fs::directory_iterator(sec.path(), ec)) {
            if (f.path().extension() == ".md" && f.is_regular_file(ec))
                out.push_back(f.path().lexically_relative(content));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

fs::path published_file(const Project& project) { return project.cache() / files::path(PUBLISHED_FILE); }

// The stored fingerprint of a document: the record's `doc`, the old plain
// text, or empty when there is no entry.
std::string stored_fingerprint(const velkin::json& marks, const std::string& id) {
    auto it = marks.find(id);
    if (it == marks.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
        auto d = it->find("doc");
        if (d != it->end() && d->is_string()) return d->get<std::string>();
    }
    return "";
}

}  // namespace

std::string fingerprint(const Document& doc) {
    fs::path content = doc.content();
    std::vector<fs::path> paths;
    std::error_code ec;
    if (fs::is_directory(content, ec)) {
        for (auto it = fs::recursive_directory_iterator(content, fs::directory_options::skip_permission_denied, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec)) paths.push_back(it->path().lexically_relative(content));
        }
    }
    std::sort(paths.begin(), paths.end());
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) text += '\n';
        text += paths[i].string() + ":" + stat_mark(content / paths[i]);
    }
    // The pages show the project's fragments: a fragment changed is a change
    // readers have not seen. A project without fragments keeps the
    // fingerprint it always had.
    fs::path shared = doc.project.root / "fragments";
    std::vector<std::string> fragments;
    for (const auto& f : fs::directory_iterator(shared, ec))
        if (f.path().extension() == ".md" && f.is_regular_file(ec)) fragments.push_back(files::str(f.path().filename()));
    std::sort(fragments.begin(), fragments.end());
    for (const auto& name : fragments) text += "\n../fragments/" + name + ":" + stat_mark(shared / files::path(name));
    return sha1_hex(text);
}

velkin::json page_marks(const Document& doc) {
    velkin::json out = velkin::json::object();
    fs::path content = doc.content();
    for (const auto& rel : page_files(content))
        out[(rel.parent_path() / rel.stem()).string()] = stat_mark(content / rel);
    return out;
}

velkin::json published_marks(const Project& project) {
    auto j = read_json_file(published_file(project));
    if (!j || !j->is_object()) return velkin::json::object();
    return *j;
}

void mark_published(const Project& project) {
    velkin::json marks = velkin::json::object();
    std::set<std::string> marked;
    for (const auto& doc : project.documents()) {
        if (!doc.is_ready()) continue;
        // The addresses readers can reach from now on, old ones included: the
        // next build follows them to wherever their pages go after this.
        marks[doc.id] = {{"doc", fingerprint(doc)}, {"pages", page_marks(doc)},
                         {"addresses", served_addresses(project, doc)}};
        marked.insert(doc.id);
    }
    write_json_file(published_file(project), marks);
    forget_moves(project, marked);
}

std::set<std::string> unpublished(const Project& project) {
    velkin::json marks = published_marks(project);
    std::set<std::string> out;
    for (const auto& doc : project.documents()) {
        if (!doc.is_ready()) continue;
        if (fingerprint(doc) != stored_fingerprint(marks, doc.id)) out.insert(doc.id);
    }
    return out;
}

int changed_pages(const Project& project, const Document& doc) {
    velkin::json marks = published_marks(project);
    velkin::json now = page_marks(doc);
    auto it = marks.find(doc.id);
    if (it == marks.end()) return static_cast<int>(now.size());
    if (!it->is_object()) return -1;
    velkin::json then = velkin::json::object();
    if (auto p = it->find("pages"); p != it->end() && p->is_object()) then = *p;
    int changed = 0;
    for (const auto& [key, mark] : now.items()) {
        auto t = then.find(key);
        if (t == then.end() || *t != mark) ++changed;
    }
    for (const auto& [key, mark] : then.items())
        if (!now.contains(key)) ++changed;
    return changed;
}

double published_at(const Project& project) {
    auto st = files::stat(published_file(project));
    if (!st.exists()) return 0;
    return static_cast<double>(st.mtime_ns) / 1e9;
}

}  // namespace velkin::projects
