// Intent records: an operation that changes several files (a page moved with
// the links to it repaired, a Word import, a section or a document deleted)
// first writes what it is about to do into the project's journal folder and
// removes the record when it is done. A record still there means the program
// stopped in the middle; the next time the project is opened in this program
// (the first request after a start, or a window switching to it), and before
// every operation that keeps a record, the operation's own finisher completes
// or takes back what the record describes, so a crash never leaves half of
// it: no link pointing at a page that is not there, no half-imported section.
// REQUIRES: workspace LOCK held for every call.
#pragma once

#include <filesystem>
#include <string_view>

#include "velkin/projects/project.h"
#include "velkin/util/json_io.h"

namespace velkin::projects::journal {

namespace fs = std::filesystem;

// The journal folder in the project root; it exists only while a record does.
inline constexpr std::string_view JOURNAL_DIR = ".velkin-journal";

// Finishes or takes back the operation a record describes. When the record
// names a document ("document"), it runs with that document and its project
// open; otherwise with nothing opened for it (the record holds the paths). It
// must be safe to run again after a crash of its own.
using Finisher = void (*)(const velkin::json& record);

// Registers the finisher of records whose "op" is `op`; returns true, so that
// an operation's file can register at its static initialisation.
bool on_recover(std::string_view op, Finisher finish);

// One operation's record, written (flushed to disk) when made, in the open
// project: `what` holds "op" and what the finisher needs ("document" for an
// operation on a document). done() removes it; an operation that ends by an
// exception leaves it for settle().
class Intent {
  public:
    explicit Intent(velkin::json what);
    void done();
    Intent(const Intent&) = delete;
    Intent& operator=(const Intent&) = delete;

  private:
    fs::path file_;
};

// Finishes every record left in `project`'s journal, oldest first, then
// removes the folder and, once per process, the project's other leftovers
// (leftovers.h). A record whose finisher fails stays for the next time
// (the failure goes to the error stream); a record of a document that is gone,
// or of an operation nobody registered, is dropped. Does nothing when called
// while it runs.
void settle(const Project& project);

}  // namespace velkin::projects::journal
