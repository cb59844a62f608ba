// Sizes and modification times stand in for contents: reading metadata of a
// fifty-page document is instant, and the editor only touches a file when
// something really changed.
#include "velkin/projects/marks.h"

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "velkin/projects/kept_pages.h"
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
        // High half of the byte first, then the low half: 0xAF becomes "af".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Every regular file under a content folder with its mark, in path order:
// one look at each file for everything a document's publication shows.
// Paths are relative, with "/" between names.
struct Scan {
    std::vector<std::pair<std::string, std::string>> files;  // path, mark
    std::vector<std::pair<std::string, std::string>> pages;  // content/*/*.md: path, mark
};

// Scans kept while a ScansOnce lives, by content folder; published.json
// parsed, by its path.
int once_depth = 0;
std::map<std::string, Scan> once_scans;
std::map<std::string, nlohmann::json> once_marks;

// Path order as fs::path compares, name by name: "a/x" before "a-b/x".
bool path_less(std::string_view a, std::string_view b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == '/') return true;
        if (b[i] == '/') return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

using Entry = kept::Shelf::Entry;

// The entries of one folder sorted by name, each file with its mark; kept
// between the editor's requests where the folder is watched.
std::shared_ptr<const std::vector<Entry>> entries_of(const fs::path& dir) {
    std::shared_ptr<kept::Shelf> shelf = kept::trusted(dir) ? kept::shelf(dir) : nullptr;
    if (shelf)
        if (auto known = shelf->entries()) return known;
    std::uint64_t since = kept::generation();
    auto out = std::make_shared<std::vector<Entry>>();
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = files::str(it->path().filename());
        std::error_code e;
        if (it->is_symlink(e)) {
            if (it->is_regular_file(e)) out->push_back({Entry::Kind::file, name, stat_mark(it->path())});
            else if (it->is_directory(e)) out->push_back({Entry::Kind::linked_folder, name, ""});
        } else if (it->is_directory(e)) {
            out->push_back({Entry::Kind::folder, name, ""});
        } else if (it->is_regular_file(e)) {
            out->push_back({Entry::Kind::file, name, stat_mark(it->path())});
        }
    }
    std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    if (shelf) shelf->keep_entries(out, since);
    return out;
}

bool is_page(std::string_view path) {
    std::size_t slash = path.find('/');
    return slash != std::string_view::npos && path.find('/', slash + 1) == std::string_view::npos &&
           path.size() > slash + 4 && path.ends_with(".md");
}

// The files below `dir` (relative path `rel`, "" for the content folder) in
// path order: names in order, each folder's files right after its name, as
// fs::path orders them ("a/x" before "a-b/x"). Folders that are links are
// not entered, as a recursive walk does not; those directly in the content
// folder go to `linked`.
void walk(const fs::path& dir, const std::string& rel, Scan& out, std::vector<std::string>* linked) {
    auto entries = entries_of(dir);
    for (const auto& e : *entries) {
        std::string path = rel.empty() ? e.name : rel + "/" + e.name;
        if (e.kind == Entry::Kind::folder) {
            walk(dir / files::path(e.name), path, out, nullptr);
        } else if (e.kind == Entry::Kind::linked_folder) {
            if (linked) linked->push_back(path);
        } else {
            if (is_page(path)) out.pages.emplace_back(path, e.mark);
            out.files.emplace_back(std::move(path), e.mark);
        }
    }
}

Scan scan_now(const fs::path& content) {
    Scan out;
    std::vector<std::string> linked;
    std::error_code ec;
    if (fs::is_directory(content, ec)) walk(content, "", out, &linked);
    // Pages in section folders that are links are pages all the same.
    for (const auto& sec : linked) {
        auto entries = entries_of(content / files::path(sec));
        for (const auto& e : *entries)
            if (e.kind == Entry::Kind::file && is_page(sec + "/" + e.name)) out.pages.emplace_back(sec + "/" + e.name, e.mark);
    }
    if (!linked.empty())
        std::sort(out.pages.begin(), out.pages.end(), [](const auto& a, const auto& b) { return path_less(a.first, b.first); });
    // The pages show the project's fragments (documents/{id}/content lies
    // three folders below the project): a fragment changed is a change readers
    // have not seen. A project without fragments keeps the fingerprint it had.
    fs::path fragments = content.parent_path().parent_path().parent_path() / "fragments";
    if (fs::is_directory(fragments, ec)) {
        auto listed = entries_of(fragments);
        for (const auto& e : *listed)
            if (e.kind == Entry::Kind::file && e.name.ends_with(".md")) out.files.emplace_back("../fragments/" + e.name, e.mark);
    }
    return out;
}

const Scan& scan(const fs::path& content, Scan& own) {
    if (!once_depth) return own = scan_now(content);
    auto [it, fresh] = once_scans.try_emplace(files::generic(content));
    if (fresh) it->second = scan_now(content);
    return it->second;
}

std::string fingerprint_of(const Scan& s) {
    std::string text;
    for (std::size_t i = 0; i < s.files.size(); ++i) {
        if (i) text += '\n';
        text += files::path(s.files[i].first).make_preferred().string() + ":" + s.files[i].second;
    }
    return sha1_hex(text);
}

// "{section}/{slug}" -> mark of every content/*/*.md, in path order.
std::vector<std::pair<std::string, std::string>> marks_of_pages(const Scan& s) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(s.pages.size());
    for (const auto& [rel, mark] : s.pages)
        // Named with '/' on every system, as the addresses that marks lead to are.
        out.emplace_back(rel.substr(0, rel.size() - 3), mark);
    return out;
}

// The stored fingerprint of a document: the record's `doc`, the old plain
// text, or empty when there is no entry.
std::string stored_of(const nlohmann::json& marks, const std::string& id) {
    auto it = marks.find(id);
    if (it == marks.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) {
        auto d = it->find("doc");
        if (d != it->end() && d->is_string()) return d->get<std::string>();
    }
    return "";
}

// Pages changed between the stored marks and `now`, as changed_pages counts.
int changed_between(const nlohmann::json& marks, const std::string& id,
                    const std::vector<std::pair<std::string, std::string>>& now) {
    auto it = marks.find(id);
    if (it == marks.end()) return static_cast<int>(now.size());
    if (!it->is_object()) return -1;
    static const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json* then = &none;
    if (auto p = it->find("pages"); p != it->end() && p->is_object()) then = &*p;
    int changed = 0;
    std::map<std::string_view, bool> seen;
    for (const auto& [key, mark] : now) {
        seen.emplace(key, true);
        auto t = then->find(key);
        if (t == then->end() || !t->is_string() || t->get_ref<const std::string&>() != mark) ++changed;
    }
    for (const auto& [key, mark] : then->items())
        if (!seen.count(key)) ++changed;
    return changed;
}

nlohmann::json read_stored(const fs::path& file) {
    auto j = read_json_file_by_key(file);
    if (!j || !j->is_object()) return nlohmann::json::object();
    return std::move(*j);
}

const nlohmann::json& stored_marks(const Project& project, nlohmann::json& own) {
    fs::path file = project.cache() / files::path(PUBLISHED_FILE);
    if (!once_depth) return own = read_stored(file);
    auto [it, fresh] = once_marks.try_emplace(files::generic(file));
    if (fresh) it->second = read_stored(file);
    return it->second;
}

fs::path published_file(const Project& project) { return project.cache() / files::path(PUBLISHED_FILE); }

}  // namespace

ScansOnce::ScansOnce() { ++once_depth; }

ScansOnce::~ScansOnce() {
    if (--once_depth == 0) {
        once_scans.clear();
        once_marks.clear();
    }
}

std::string fingerprint(const Document& doc) {
    Scan own;
    return fingerprint_of(scan(doc.content(), own));
}

velkin::json page_marks(const Document& doc) {
    velkin::json out = velkin::json::object();
    Scan own;
    // Keys are distinct paths, already in order: appended without the
    // look-up that json's operator[] makes through every key before.
    auto& items = out.get_ref<velkin::json::object_t&>();
    for (auto& [key, mark] : marks_of_pages(scan(doc.content(), own))) items.emplace_back(key, mark);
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
    nlohmann::json own;
    const nlohmann::json& marks = stored_marks(project, own);
    std::set<std::string> out;
    for (const auto& doc : project.documents()) {
        if (!doc.is_ready()) continue;
        if (fingerprint(doc) != stored_of(marks, doc.id)) out.insert(doc.id);
    }
    return out;
}

int changed_pages(const Project& project, const Document& doc) {
    nlohmann::json own_marks;
    Scan own;
    return changed_between(stored_marks(project, own_marks), doc.id, marks_of_pages(scan(doc.content(), own)));
}

Publication publication(const Project& project) {
    Publication out;
    nlohmann::json own_marks;
    const nlohmann::json& marks = stored_marks(project, own_marks);
    for (const auto& doc : project.documents()) {
        if (marks.contains(doc.id)) out.published.insert(doc.id);
        if (!doc.is_ready()) continue;
        Scan own;
        const Scan& s = scan(doc.content(), own);
        if (fingerprint_of(s) == stored_of(marks, doc.id)) continue;
        out.unpublished.insert(doc.id);
        out.changed[doc.id] = changed_between(marks, doc.id, marks_of_pages(s));
    }
    return out;
}

double published_at(const Project& project) {
    auto st = files::stat(published_file(project));
    if (!st.exists()) return 0;
    return static_cast<double>(st.mtime_ns) / 1e9;
}

}  // namespace velkin::projects
