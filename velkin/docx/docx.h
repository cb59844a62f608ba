// Word import: turns one .docx package into pages of the block model with an
// import report. The contract other subsystems use lives here; the element
// walkers shared by the module's own files are in reader.h.
// No state crosses calls: every `parse` builds its own reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkin/blocks/blocks.h"

namespace velkin::docx {

using json = nlohmann::ordered_json;

// ---------------------------------------------------------------- limits

// A part larger than this is never inflated: a few kilobytes of zip can claim
// gigabytes, and the declared size is all we may trust before inflating.
inline constexpr std::uint64_t MAX_PART = 64ull * 1024 * 1024;
// One import may add at most this many distinct pictures and bytes of
// pictures to the project, whatever the package claims to hold.
inline constexpr int MAX_IMAGES = 2000;
inline constexpr std::uint64_t MAX_IMAGES_BYTES = 512ull * 1024 * 1024;
// Word never makes a row wider than 63 grid columns; a span beyond this is a
// damaged or hostile file, and honouring it would pad every row to its width.
inline constexpr long long MAX_SPAN = 64;
// Word gives each reference a note of its own; a note read after more
// paragraphs than this is a file built to multiply its own text.
inline constexpr int MAX_NOTE_READS = 100;

// Old binary .doc and password-protected packages both start with it.
inline constexpr std::string_view OLE_SIGN = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

inline constexpr std::string_view DOCUMENT = "word/document.xml";
inline constexpr std::string_view STYLES = "word/styles.xml";
inline constexpr std::string_view NUMBERING = "word/numbering.xml";
inline constexpr std::string_view CORE = "docProps/core.xml";

// ---------------------------------------------------------------- failures

// The whole file is refused; `what()` is a finished Russian sentence shown to
// the writer unchanged.
class BadDocx : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- report

struct Complaint {
    std::string kind;
    std::string note;
    int count = 0;
    std::vector<std::string> who;
    bool operator==(const Complaint&) const = default;
};

// The import report: complaints counted by kind, in the order each kind was
// first raised, naming at most LIMIT things per kind so that it stays short.
class Trouble {
public:
    static constexpr std::size_t LIMIT = 5;
    // The first note of a kind stays; later ones only count. An empty `who`
    // or one already named adds no name.
    void add(const std::string& kind, const std::string& note, const std::string& who = {});
    std::vector<Complaint> list() const { return entries_; }

private:
    std::vector<Complaint> entries_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

json to_json(const Complaint& c);

// ---------------------------------------------------------------- images

// Stores the bytes of one picture in the project under a name of its own
// choosing and returns the address pages use for it ("img/{name}"). `name` is
// the picture's own file name inside the package, a suggestion only. Throws
// (any std::exception, its text shown in the report) to refuse the picture.
using SaveImage = std::function<std::string(const std::string& bytes, const std::string& name)>;

// ---------------------------------------------------------------- result

struct ImportedPage {
    std::string title;                  // plain text, no markup
    std::vector<blocks::Block> blocks;
    bool operator==(const ImportedPage&) const = default;
};

struct Result {
    std::string title;
    std::vector<ImportedPage> pages;
    int images = 0;
    std::vector<Complaint> troubles;
};

// Imports one .docx file. `file_name` (may be empty) titles the document when
// its properties carry no title. Pictures go through `save_image`, which may
// already have stored some when a later refusal comes.
// Throws BadDocx for a file that is no Word document or cannot be read.
Result parse(std::string_view blob, const SaveImage& save_image, std::string_view file_name = {});

// Pictures stored on several threads at once. The import reads the document
// once to learn which pictures it stores, in which order, stores each distinct
// one (equal bytes once) on `threads` threads, then reads the document again
// handing every save its stored answer: the pages, report and stored files
// are those of the one-thread `parse` with `save`.
struct ImageStore {
    // Called from several threads at once: must be thread-safe, and equal
    // bytes must give the same answer (an address or the same refusal).
    SaveImage save;
    unsigned threads = 1;
    // Bytes one save of these bytes holds at its peak; saves in flight hold
    // at most `budget` together (one that alone exceeds it runs by itself).
    // Without `weight` every save weighs its input's size.
    std::function<std::uint64_t(std::string_view bytes)> weight;
    std::uint64_t budget = 0;
    // (stored, of) after each distinct picture, from the storing threads
    // (one call at a time); (0, of) once the pictures are known.
    std::function<void(int stored, int of)> progress;
};

Result parse(std::string_view blob, const ImageStore& images, std::string_view file_name = {});

// The result with exactly the keys title, pages, images, troubles.
json to_json(const Result& r);

// ---------------------------------------------------------------- text helpers

// Every run of Unicode white space (no-break space, tabs and line breaks
// included) becomes one space; the ends are trimmed.
std::string collapse(std::string_view text);
// Level limited to 1..9.
int clamp_level(long long n);
// `C:\Manuals\Guide.DOCX` → `Guide`.
std::string strip_ext(std::string_view name);
// Backslashes doubled, then both square brackets escaped.
std::string escape_brackets(std::string_view text);
// `mark` around the trimmed text, white space kept outside: (" a ", "**") →
// " **a** ". Blank text comes back unchanged.
std::string wrap(std::string_view text, std::string_view mark);
// The address of a HYPERLINK field instruction when it is a web or mail
// address, else empty.
std::string instr_href(std::string_view instr);
// A heading's inline text as a page title: markup gone, "Без названия" if
// nothing is left.
std::string plain_title(std::string_view text);

// One stretch of equally formatted text, or one picture.
struct Piece {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool mono = false;
    std::string href;
    std::string image;  // project address; empty for text
    std::string alt;
    bool brk = false;   // came from a line break (ends a code line)
    bool operator==(const Piece&) const = default;
};

// Neighbours of equal formatting joined, empty text pieces dropped.
std::vector<Piece> merge(const std::vector<Piece>& pieces);
// One line of inline markup.
std::string to_inline(const std::vector<Piece>& pieces);

// ---------------------------------------------------------------- style tables

enum class Tri { absent, off, on };

struct Style {
    std::string name;
    std::string based;
    std::optional<long long> outline;
    std::string font;
    Tri bold = Tri::absent;
    Tri italic = Tri::absent;
    std::optional<std::string> num_id;
    std::optional<long long> num_level;
};

struct NumberingOf {
    std::optional<std::string> id;
    std::optional<long long> level;
};

// The style table, built once per import; every question walks the basedOn
// chain, which ends at a style already visited.
class Styles {
public:
    Styles() = default;
    // Throws BadDocx when the part is no readable XML.
    explicit Styles(const std::optional<std::string>& xml);

    std::vector<std::string> chain(const std::string& id) const;
    std::optional<int> heading_level(const std::string& id) const;
    bool is_toc(const std::string& id) const;
    bool is_code(const std::string& id) const;
    std::string font(const std::string& id) const;
    // key: "bold" or "italic"
    bool flag(const std::string& id, std::string_view key) const;
    NumberingOf numbering(const std::string& id) const;

    std::map<std::string, Style> by_id;
    std::string default_paragraph;
    std::string doc_font;

private:
    // Every question about one style id is answered once per import: runs
    // ask for fonts and flags of the same few styles again and again.
    struct Answers {
        std::optional<int> heading;
        bool toc = false;
        bool code = false;
        std::string font;
        bool bold = false;
        bool italic = false;
    };
    const Answers& answers(const std::string& id) const;
    mutable std::map<std::string, Answers> cache_;
};

enum class Order { ordered, bulleted, unknown };

class Numbering {
public:
    Numbering() = default;
    // Throws BadDocx when the part is no readable XML.
    explicit Numbering(const std::optional<std::string>& xml);
    Order ordered(const std::string& num_id, long long level) const;

    std::map<std::string, std::map<long long, std::string>> abstract;
    std::map<std::string, std::string> to_abstract;
    std::map<std::pair<std::string, long long>, std::string> override;
};

// Style-name vocabulary; each compares the whole name without regard to case.
std::optional<int> heading_by_name(std::string_view name);
std::optional<int> heading_by_id(std::string_view id);
bool toc_name(std::string_view name);
bool code_name(std::string_view name);
bool mono_font(std::string_view font);

}  // namespace velkin::docx
