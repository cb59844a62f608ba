// A page's identity is its address, so a move is all that ties an old
// address to a new one: the editor notes each move, a publication folds the
// moves into the marks, and between two publications an old address is
// followed through the moves noted since (a page moved twice ends at its
// latest place, an address taken by another page afterwards is that page's).
#include "velkin/projects/moves.h"

#include <map>

#include "velkin/projects/marks.h"
#include "velkin/projects/slug.h"
#include "velkin/util/files.h"

namespace velkin::projects {

namespace {

using Moves = std::vector<std::pair<std::string, std::string>>;

fs::path moves_file(const Project& project) { return project.cache() / files::path(MOVES_FILE); }

velkin::json read_all(const Project& project) {
    auto j = read_json_file(moves_file(project));
    if (!j || !j->is_object()) return velkin::json::object();
    return *j;
}

// "{section}/{slug}" with both parts valid: the marks and the moves file are
// read from disk, and an address becomes a file path in the built site.
bool address_ok(const std::string& key) {
    auto slash = key.find('/');
    if (slash == std::string::npos) return false;
    return slug_ok(std::string_view(key).substr(0, slash)) && slug_ok(std::string_view(key).substr(slash + 1));
}

// Where the page that stood at `address` when the moves began stands after
// them: each move from where it is now, taken in order, carries it on.
std::string follow(std::string address, const Moves& moves) {
    for (std::size_t i = 0; i < moves.size(); ++i)
        if (moves[i].first == address) address = moves[i].second;
    return address;
}

// Old address -> the address of its page at the last publication ("" when
// its page was gone then). Marks written before addresses were kept give
// their pages' addresses, each its own.
std::map<std::string, std::string> seen_addresses(const Project& project, const Document& doc) {
    std::map<std::string, std::string> seen;
    velkin::json marks = published_marks(project);
    auto it = marks.find(doc.id);
    if (it == marks.end() || !it->is_object()) return seen;
    if (auto a = it->find("addresses"); a != it->end() && a->is_object()) {
        for (const auto& [from, to] : a->items())
            if (address_ok(from)) seen[from] = to.is_string() && address_ok(to.get<std::string>()) ? to.get<std::string>() : "";
    } else if (auto p = it->find("pages"); p != it->end() && p->is_object()) {
        for (const auto& [key, mark] : p->items())
            if (address_ok(key)) seen[key] = key;
    }
    return seen;
}

}  // namespace

void note_move(const Project& project, const std::string& doc_id, const std::string& from, const std::string& to) {
    velkin::json all = read_all(project);
    velkin::json& list = all[doc_id];
    if (!list.is_array()) list = velkin::json::array();
    if (!list.empty() && list.back().value("from", "") == from && list.back().value("to", "") == to) return;
    list.push_back({{"from", from}, {"to", to}});
    if (list.size() > MOVES_KEEP) list.erase(list.begin(), list.begin() + static_cast<long>(list.size() - MOVES_KEEP));
    fs::create_directories(project.cache());
    write_json_file(moves_file(project), all);
}

Moves noted_moves(const Project& project, const std::string& doc_id) {
    Moves out;
    velkin::json all = read_all(project);
    auto it = all.find(doc_id);
    if (it == all.end() || !it->is_array()) return out;
    for (const auto& m : *it) {
        if (!m.is_object()) continue;
        auto from = m.find("from"), to = m.find("to");
        if (from == m.end() || to == m.end() || !from->is_string() || !to->is_string()) continue;
        out.emplace_back(from->get<std::string>(), to->get<std::string>());
    }
    return out;
}

void forget_moves(const Project& project, const std::set<std::string>& doc_ids) {
    std::error_code ec;
    if (!fs::exists(moves_file(project), ec)) return;
    velkin::json all = read_all(project);
    // A document deleted since keeps nothing here either.
    std::vector<std::string> drop;
    for (const auto& [id, list] : all.items())
        if (doc_ids.count(id) || !fs::is_directory(project.documents_dir() / files::path(id), ec)) drop.push_back(id);
    if (drop.empty()) return;
    for (const auto& id : drop) all.erase(id);
    if (all.empty())
        fs::remove(moves_file(project), ec);
    else
        write_json_file(moves_file(project), all);
}

std::vector<OldAddress> old_addresses(const Project& project, const Document& doc,
                                      const std::set<std::string>& current) {
    std::vector<OldAddress> out;
    auto seen = seen_addresses(project, doc);
    if (seen.empty()) return out;
    Moves moves = noted_moves(project, doc.id);
    auto section_of = [](const std::string& key) { return key.substr(0, key.find('/')); };
    auto slug_of = [](const std::string& key) { return key.substr(key.find('/') + 1); };
    std::set<std::string> seen_sections, current_sections;
    for (const auto& [from, then] : seen) seen_sections.insert(section_of(from));
    for (const auto& key : current) current_sections.insert(section_of(key));
    for (const auto& [from, then] : seen) {
        // A page standing at an old address is that address's page now.
        if (current.count(from)) continue;
        std::string now = then.empty() ? "" : follow(then, moves);
        if (!then.empty() && !current.count(now) && !current_sections.count(section_of(now))) {
            // A section whose folder was renamed outside the editor (by hand,
            // by a pull) took its pages along unnoted: the one page of the
            // same name in a section readers have never seen is this page.
            std::string found;
            int matches = 0;
            for (const auto& key : current)
                if (!seen_sections.count(section_of(key)) && slug_of(key) == slug_of(now)) {
                    found = key;
                    ++matches;
                }
            if (matches == 1) now = found;
        }
        if (!current.count(now)) now.clear();
        out.push_back({from, now, now == then && then != from});
    }
    return out;
}

std::set<std::string> site_addresses(const Document& doc) {
    std::set<std::string> out;
    auto sections = read_json_file(doc.sections_file());
    if (!sections || !sections->is_array()) return out;
    std::error_code ec;
    for (const auto& s : *sections) {
        if (!s.is_object()) continue;
        auto id = s.find("id");
        if (id == s.end() || !id->is_string() || !slug_ok(id->get<std::string>())) continue;
        fs::path folder = doc.content() / files::path(id->get<std::string>());
        if (!fs::is_directory(folder, ec)) continue;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            const fs::path& p = entry.path();
            if (p.extension() != ".md" || !entry.is_regular_file(ec)) continue;
            std::string slug = files::str(p.stem());
            if (slug_ok(slug)) out.insert(id->get<std::string>() + "/" + slug);
        }
    }
    return out;
}

velkin::json served_addresses(const Project& project, const Document& doc) {
    std::set<std::string> current = site_addresses(doc);
    std::map<std::string, std::string> all;
    for (const auto& key : current) all[key] = key;
    for (const auto& old : old_addresses(project, doc, current)) all[old.from] = old.to;
    velkin::json out = velkin::json::object();
    for (const auto& [from, to] : all) out[from] = to;
    return out;
}

}  // namespace velkin::projects
