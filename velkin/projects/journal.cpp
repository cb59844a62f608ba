#include "velkin/projects/journal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "velkin/projects/leftovers.h"
#include "velkin/projects/workspace.h"
#include "velkin/util/files.h"

namespace velkin::projects::journal {

namespace {

std::map<std::string, Finisher, std::less<>>& finishers() {
    static std::map<std::string, Finisher, std::less<>> all;
    return all;
}

bool settling = false;

// Record names sort in the order they were made: milliseconds since the
// epoch, then a counter for records made within one millisecond.
std::string record_name() {
    static std::atomic<unsigned> counter{0};
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    char name[64];
    std::snprintf(name, sizeof name, "intent-%015lld-%06u.json", static_cast<long long>(ms),
                  counter++ % 1000000);
    return name;
}

bool is_record(const fs::path& p) {
    std::string n = p.filename().string();
    return n.rfind("intent-", 0) == 0 && p.extension() == ".json";
}

}  // namespace

bool on_recover(std::string_view op, Finisher finish) {
    finishers()[std::string(op)] = finish;
    return true;
}

Intent::Intent(velkin::json what) {
    // An earlier operation that ended by an exception is finished before
    // this one changes anything.
    settle(project());
    file_ = project().root / files::path(JOURNAL_DIR) / files::path(record_name());
    try {
        files::write_whole(file_, dump_json(what) + "\n");
    } catch (...) {
        std::error_code ec;
        fs::remove(file_.parent_path(), ec);  // only when no other record is there
        throw;
    }
}

void Intent::done() {
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove(file_.parent_path(), ec);  // only when no other record is there
}

void settle(const Project& p) {
    if (settling) return;
    fs::path dir = p.root / files::path(JOURNAL_DIR);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) {
        leftovers::sweep_once(p);
        return;
    }
    settling = true;
    struct Reset {
        ~Reset() { settling = false; }
    } reset;
    std::vector<fs::path> records;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (is_record(e.path()) && e.is_regular_file(ec)) records.push_back(e.path());
    std::sort(records.begin(), records.end());
    for (const auto& file : records) {
        auto text = files::read_if(file);
        velkin::json record = text ? velkin::json::parse(*text, nullptr, false) : velkin::json();
        bool keep = false;
        if (record.is_object() && record.contains("op") && record["op"].is_string()) {
            auto how = finishers().find(record["op"].get<std::string>());
            auto named = record.find("document");
            std::string doc = named != record.end() && named->is_string() ? named->get<std::string>() : "";
            bool gone = !doc.empty() && !p.document(doc);
            if (how != finishers().end() && !gone) {
                try {
                    if (doc.empty()) {
                        how->second(record);
                    } else {
                        Scope scope(files::str(p.root), doc);
                        how->second(record);
                    }
                } catch (const std::exception& e) {
                    keep = true;
                    std::cerr << "  ! Незаконченную операцию (" << file.filename().string()
                              << ") не удалось довести до конца: " << e.what() << "\n";
                }
            }
        }
        // A record that does not read (edited by hand), of an operation no
        // finisher knows, or of a document that has gone has nothing left to
        // finish.
        if (!keep) fs::remove(file, ec);
    }
    leftovers::sweep_once(p);
    fs::remove(dir, ec);  // only when empty
}

}  // namespace velkin::projects::journal
