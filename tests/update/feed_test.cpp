// The update feed: versions, dates and addresses by table, then every way a
// network or a server can try to make the program believe something the
// maker did not sign, against a real HTTPS feed on the loopback address.
#include <gtest/gtest.h>

#include "tests/support/editor.h"
#include "tests/update/feed_support.h"

namespace velkin::update {
namespace {

using testing::FeedServer;
using testing::SigningKey;
using testing::TempDir;
using testing::TestCA;
using testing::write_file;

// What a refusal said and why.
struct Refusal {
    // message is the Conflict's what() text; the other fields flatten its optional members, so an
    // absent value and its default look the same here.
    std::string message, reason;
    bool soft = false;
    bool signature = false;
    std::string code;
};

// Runs f and turns a thrown Conflict into plain values the tests can compare. Another exception
// type is not caught and fails the test by itself. When nothing is thrown the result is a default
// Refusal, whose empty message cannot match the refusal text a test expects.
Refusal refusal_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Conflict& c) {
        // signature keeps only whether the Conflict carried one, not its value.
        return {c.what(), c.reason.value_or(""), c.soft.value_or(false), c.signature.has_value(), c.code.value_or("")};
    }
    return {};
}

TEST(Versions, CompareAsTriplesOfNumbers) {
    // Parts compare as numbers, so 1.10.0 is above 1.9.0 although it sorts lower as text. Missing
    // parts count as zero, which makes 2 equal to 2.0.0. The digits of one part are read together:
    // 1.2.0-beta3 stands as 1.2.3, above 1.2.2 but not above 1.2.3. A fourth part is dropped, and
    // parts without digits do not rise above zero.
    struct Case {
        const char* there;
        const char* here;
        bool newer;
    } cases[] = {
        {"1.10.0", "1.9.0", true}, {"1.9.0", "1.10.0", false}, {"2", "2.0.0", false},  {"2.0.1", "2", true},
        {"1.2.0-beta3", "1.2.2", true}, {"1.2.0-beta3", "1.2.3", false}, {" 1.1.0 ", "1.0.9", true},
        {"1.2.3.9", "1.2.3", false}, {"x.y", "0.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_newer(c.there, c.here), c.newer) << c.there << " vs " << c.here;
}

TEST(Versions, DaysSincePublication) {
    std::time_t now = std::time(nullptr);
    char old[32], future[32];
    // The extra minute puts the moment clear of the day boundary, so the expected count is 101
    // whole days.
    std::time_t t101 = now - 101 * 86400 - 60;
    std::strftime(old, sizeof old, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t101));
    // A publication date five days ahead, as with a wrong clock, must count as 0 days and not as
    // -5.
    std::time_t tf = now + 5 * 86400;
    // The same UTC moment may be written with Z or with a numeric offset; old uses the first form
    // and future the second.
    std::strftime(future, sizeof future, "%Y-%m-%dT%H:%M:%S+00:00", std::gmtime(&tf));
    EXPECT_EQ(days_since(old), 101);
    EXPECT_EQ(days_since(future), 0);
    // Right shape is not enough: 30 February, month 13 and hour 25 are refused along with text
    // that is no date.
    for (const char* bad : {"", "вчера", "2026-02-30", "2026-13-01", "2026-01-01T25:00"})
        EXPECT_FALSE(days_since(bad).has_value()) << bad;
    EXPECT_TRUE(days_since("2026-01-01").has_value());
    // Fractions of a second and a zone offset must both be accepted. Only the presence of a value
    // is checked, because the number of days grows with time.
    EXPECT_TRUE(days_since("2026-01-01T10:00:00.123+03:00").has_value());

    // check_record works on a manifest already in memory, so the age rules are tested without a
    // server or a signature.
    json m = {{"version", "9.0.0"}, {"pubDate", old}};
    json rec = check_record(m, "1.0.0");
    EXPECT_EQ(rec["staleDays"], 101);
    EXPECT_TRUE(rec["stale"]);
    // An unreadable date leaves the age unknown: staleDays is null, and stale stays false instead
    // of reporting the version as old.
    rec = check_record({{"version", "9.0.0"}, {"pubDate", "когда-то"}}, "1.0.0");
    EXPECT_TRUE(rec["staleDays"].is_null());
    EXPECT_FALSE(rec["stale"]);
}

TEST(UpdateFeed, BuildSizeBeyondRangeIsUnknown) {
    std::string platform = current_platform();
    struct Case {
        // The size is a raw json value, so one table can hold integers and floating-point numbers.
        // 1e300 does not fit a long long, and converting it would be undefined behaviour;
        // 18446744073709551615 would wrap to -1. Such sizes must come out as 0, while 1234.5 just
        // loses its fraction.
        json size;
        long long expected;
    } cases[] = {{52428800, 52428800}, {1e300, 0}, {-1e300, 0}, {18446744073709551615ull, 0}, {1234.5, 1234}};
    for (const auto& c : cases) {
        // The build is listed under the key of the machine running the test, since check_record
        // takes the size from the entry for the current platform.
        json rec = check_record({{"version", "2.0.0"}, {"platforms", {{platform, {{"file", "a.tar.xz"}, {"size", c.size}}}}}},
                                "1.0.0");
        EXPECT_EQ(rec["size"], c.expected) << c.size.dump();
    }
}

TEST(Addresses, FormedNextToTheManifestOnly) {
    // An address that already names a .json file is kept, with the blanks around it trimmed.
    // Otherwise latest.json is added after the trailing slashes are reduced to one. The extension
    // is matched in either case, so Feed.JSON stays as written.
    EXPECT_EQ(manifest_url(" https://h/dl/velkin/latest.json "), "https://h/dl/velkin/latest.json");
    EXPECT_EQ(manifest_url("https://h/dl/velkin//"), "https://h/dl/velkin/latest.json");
    EXPECT_EQ(manifest_url("https://h/x/Feed.JSON"), "https://h/x/Feed.JSON");
    EXPECT_EQ(signature_url("https://h/dl/velkin"), "https://h/dl/velkin/latest.json.sig");
    EXPECT_EQ(envelope_url("https://h/dl/velkin/latest.json"), "https://h/dl/velkin/latest.signed.json");
    // Blanks at the ends of the file name are trimmed, while the one inside is kept and encoded as
    // %20.
    EXPECT_EQ(build_url("https://h/dl/velkin/", {{"file", " Velkin 1.2.tar.xz "}}),
              "https://h/dl/velkin/Velkin%201.2.tar.xz");
    // Non-ASCII names are encoded byte by byte from UTF-8: the first letter is the two bytes D1 81
    // and becomes %D1%81.
    EXPECT_EQ(build_url("https://h/dl/velkin/", {{"file", "сборка.tar.xz"}}),
              "https://h/dl/velkin/%D1%81%D0%B1%D0%BE%D1%80%D0%BA%D0%B0.tar.xz");
    // Separators of both kinds, a leading dot and a value that is not a string are refused alike.
    // This keeps a build's address in the manifest's own folder, whatever the manifest says.
    for (json bad : {json("../x"), json("a/b"), json("a\\b"), json(".hidden"), json(""), json(nullptr)}) {
        Refusal r = refusal_of([&] { build_url("https://h/dl/velkin/", {{"file", bad}}); });
        EXPECT_EQ(r.message, "В описании версии плохое имя файла") << bad.dump();
        EXPECT_EQ(r.reason, "server");
    }
}

TEST(Signatures, StrictBase64) {
    EXPECT_EQ(velkin::base64::decode("aGk="), std::optional<std::string>("hi"));
    EXPECT_EQ(velkin::base64::decode(""), std::optional<std::string>(""));
    // Each entry breaks one rule of the encoding: missing padding, a blank or line break, padding
    // in the wrong place, two encoded texts joined, or a character outside the alphabet. A lenient
    // decoder would skip some of these and accept several spellings of the same bytes.
    for (const char* bad : {"aGk", "aG k=", "aGk=\n", "a===", "aG=k", "aGk=aGk=", "aGk*"})
        EXPECT_FALSE(velkin::base64::decode(bad).has_value()) << bad;
    EXPECT_EQ(velkin::base64::encode("hi"), "aGk=");
}

TEST(Signatures, NoUsableKeyIsARefusal) {
    Feed f;
    // No server is started for this address. The expected reason is trust and not network, so the
    // keys have to be examined before a request is made.
    f.url = "https://127.0.0.1:9/dl/velkin/";
    // An empty key list and a list of unusable keys must end the same way. The entry aGk= is valid
    // base64 but holds just two bytes, so decoding alone does not make a key usable.
    for (auto keys : {std::vector<std::string>{}, std::vector<std::string>{"not base64", "aGk="}}) {
        f.keys = keys;
        Refusal r = refusal_of([&] { read_manifest(f); });
        EXPECT_EQ(r.message, "Нечем проверить подпись описания версии");
        EXPECT_EQ(r.reason, "trust");
    }
}

TEST(Platform, KeyNamesSystemAndArchitecture) {
    std::string p = current_platform();
    EXPECT_TRUE(p == "linux-x64" || p == "linux-arm64") << p;
    // The manifest offers a newer version, but only for other systems. available must then be
    // false and the build fields must be blank, while platforms still lists what exists, in sorted
    // order and not in the order written here.
    json rec = check_record({{"version", "2.0.0"}, {"platforms", {{"win32-x64", {{"file", "a.exe"}}}, {"darwin-arm64", {{"file", "b.dmg"}}}}}}, "1.0.0");
    EXPECT_FALSE(rec["available"]);
    EXPECT_EQ(rec["size"], 0);
    EXPECT_EQ(rec["file"], "");
    EXPECT_EQ(rec["sha256"], "");
    EXPECT_EQ(rec["platforms"], json::array({"darwin-arm64", "win32-x64"}));
}

// One feed with its own CA, server and keys for the whole suite.
class LiveFeed : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. The folder comes first because the
    // authorities and servers live inside it, and each server needs its authority to exist
    // already. The two authorities are separate, so stranger_ shows a certificate that feed() has
    // no reason to trust.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ca_ = new TestCA(dir_->path / "ca");
        other_ca_ = new TestCA(dir_->path / "other-ca");
        server_ = new FeedServer(dir_->path / "feed", *ca_);
        stranger_ = new FeedServer(dir_->path / "stranger", *other_ca_);
        key_ = new SigningKey();
        next_key_ = new SigningKey();
        unknown_key_ = new SigningKey();
    }
    // The servers go before the authorities they were built from, and the folder goes last because
    // the other objects keep their files in it.
    static void TearDownTestSuite() {
        delete stranger_;
        delete server_;
        delete other_ca_;
        delete ca_;
        delete key_;
        delete next_key_;
        delete unknown_key_;
        delete dir_;
    }
    // Clears what the previous test published, including the files that steer the server, and the
    // request log, so requests() counts from zero. The error_code overloads keep a missing file or
    // folder from throwing.
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(server_->folder(), ec);
        fs::remove(server_->root() / "requests.log", ec);
        fs::create_directories(server_->folder());
    }
    // A feed that would succeed: it trusts key_ alone and the suite's first authority. Tests
    // change one field of the returned copy to make it fail. The short timeout and retry pause
    // keep the stalled and retried cases quick.
    Feed feed() const {
        Feed f;
        f.url = server_->base() + "latest.json";
        f.keys = {key_->pub};
        f.ca = ca_->ca.string();
        f.timeout = 2;
        f.retry_pause = 0.05;
        return f;
    }
    // Returns text and not json because a signature covers exact bytes; the same string has to be
    // both signed and published.
    static std::string manifest_bytes(const std::string& version = "2.0.0") {
        return testing::manifest_for(version, "velkin.tar.xz", "build").dump();
    }
    // Writes into the published folder. Besides the files served, a name with an added .status,
    // .redirect, .nolength or .stall changes how the server answers for the file before the
    // suffix.
    void put(const std::string& name, const std::string& data) const { write_file(server_->folder() / name, data); }

    // Static because GoogleTest builds a new fixture object for each test, while these must
    // outlive all of them.
    static TempDir* dir_;
    static TestCA* ca_;
    static TestCA* other_ca_;
    static FeedServer* server_;
    static FeedServer* stranger_;
    static SigningKey* key_;
    static SigningKey* next_key_;
    static SigningKey* unknown_key_;
};
TempDir* LiveFeed::dir_;
TestCA* LiveFeed::ca_;
TestCA* LiveFeed::other_ca_;
FeedServer* LiveFeed::server_;
FeedServer* LiveFeed::stranger_;
SigningKey* LiveFeed::key_;
SigningKey* LiveFeed::next_key_;
SigningKey* LiveFeed::unknown_key_;

TEST_F(LiveFeed, EnvelopeFindsANewerVersion) {
    std::string m = manifest_bytes();
    testing::publish_envelope(*server_, m, *key_);
    json rec = check(feed(), "1.0.0");
    EXPECT_EQ(rec["version"], "2.0.0");
    EXPECT_EQ(rec["current"], "1.0.0");
    EXPECT_TRUE(rec["newer"]);
    EXPECT_TRUE(rec["available"]);
    EXPECT_EQ(rec["file"], "velkin.tar.xz");
    EXPECT_EQ(rec["sha256"], sha256_hex("build"));
    EXPECT_EQ(rec["notes"], "Исправления");
    // An equal version is not newer, so the program does not offer itself again.
    EXPECT_FALSE(check(feed(), "2.0.0")["newer"]);
}

TEST_F(LiveFeed, WithoutEnvelopeTheSignedPairServes) {
    std::string m = manifest_bytes();
    put("latest.json", m);
    // Blanks and a line break around the signature are tolerated here, as a text file often ends
    // with one, though the base64 decoder itself refuses them.
    put("latest.json.sig", "  " + key_->sign(m) + "\n");
    EXPECT_EQ(check(feed(), "1.0.0")["version"], "2.0.0");
    // The envelope is asked for first even when only the pair is published, and its absence is not
    // retried.
    EXPECT_EQ(server_->requests("latest.signed.json"), 1);
}

TEST_F(LiveFeed, RotatedKeyAcceptedAndAnyGoodSignatureOfSeveral) {
    std::string m = manifest_bytes();
    Feed f = feed();
    // A key that cannot be used is passed over and does not spoil the usable ones after it.
    f.keys = {"not a key", key_->pub, next_key_->pub};
    // The list holds a signature by an untrusted key, an entry that is not a string, and a good
    // one. The first two must not stop the search before the third is tried.
    json env = {{"signed", velkin::base64::encode(m)},
                {"sigs", json::array({unknown_key_->sign(m), 12345, next_key_->sign(m)})}};
    put("latest.signed.json", env.dump());
    EXPECT_EQ(check(f, "1.0.0")["version"], "2.0.0");
    // A single "sig" stands when "sigs" is absent.
    put("latest.signed.json", json({{"signed", velkin::base64::encode(m)}, {"sig", key_->sign(m)}}).dump());
    EXPECT_EQ(check(feed(), "1.0.0")["version"], "2.0.0");
}

// Every way of making the program read something the maker did not sign,
// or of making it wait or fetch without end, and the refusal it meets.
TEST_F(LiveFeed, AttacksAreRefused) {
    std::string m = manifest_bytes();
    std::string other = manifest_bytes("9.9.9");
    // A genuine signature, but over m. Next to the bytes of other it shows that a good signature
    // does not carry over to another manifest.
    std::string sig = key_->sign(m);
    // Valid base64 that decodes to 63 bytes, so the refusal has to come from the length and not
    // from the encoding.
    std::string short_sig = velkin::base64::encode(std::string(63, 'x'));
    // In this table soft is true only for a missing or malformed signature; one that is well
    // formed but does not match is a firm refusal. The refusals with reason trust are read twice,
    // in case the files were caught in the middle of being published, while those with reason
    // server are final at the first answer.
    struct Case {
        const char* what;
        std::function<void()> publish;
        std::string message, reason;
        bool soft;
        int envelope_reads;  // 2 when the one retry ran
    } cases[] = {
        {"signed by an unknown key",
         [&] { testing::publish_envelope(*server_, m, *unknown_key_); },
         "Описание версии подписано не нами — скачайте новую версию сами: " + manual_url(), "trust", false, 2},
        {"envelope and signature disagree",
         [&] { put("latest.signed.json", json({{"signed", velkin::base64::encode(other)}, {"sigs", {sig}}}).dump()); },
         "Описание версии подписано не нами — скачайте новую версию сами: " + manual_url(), "trust", false, 2},
        {"no signature", [&] { put("latest.signed.json", json({{"signed", velkin::base64::encode(m)}}).dump()); },
         "У описания версии нет подписи", "trust", true, 2},
        {"63-byte signature",
         [&] { put("latest.signed.json", json({{"signed", velkin::base64::encode(m)}, {"sigs", {short_sig}}}).dump()); },
         "Подпись описания версии испорчена", "trust", true, 2},
        {"pair signed for other bytes",
         [&] { put("latest.json", other); put("latest.json.sig", sig); },
         "Описание версии подписано не нами — скачайте новую версию сами: " + manual_url(), "trust", false, 2},
        {"envelope not JSON", [&] { put("latest.signed.json", "<html>"); },
         "Сервер обновлений ответил не описанием версии", "server", false, 1},
        {"sigs not a list",
         [&] { put("latest.signed.json", json({{"signed", velkin::base64::encode(m)}, {"sigs", "x"}}).dump()); },
         "Сервер обновлений ответил не описанием версии", "server", false, 1},
        {"signed manifest without a version",
         [&] { testing::publish_envelope(*server_, "{\"notes\": \"x\"}", *key_); },
         "В описании версии нет самой версии", "server", false, 1},
        {"envelope 500, no fallback", [&] { put("latest.signed.json.status", "500"); },
         "Сервер обновлений ответил 500", "server", false, 1},
        {"redirect to another host",
         [&] { put("latest.signed.json.redirect", "https://example.org/dl/velkin/latest.signed.json"); },
         "Сервер обновлений уводит запрос на другой адрес", "server", false, 1},
        {"envelope larger than its limit",
         [&] { put("latest.signed.json", std::string(MAX_ENVELOPE + 1, ' ')); },
         "Ответ сервера обновлений слишком велик", "server", false, 1},
        {"manifest larger than its limit, announced",
         [&] { put("latest.json", std::string(MAX_MANIFEST + 1, ' ')); put("latest.json.sig", sig); },
         "Ответ сервера обновлений слишком велик", "server", false, 1},
        {"manifest larger than its limit, not announced",
         [&] {
             // One byte over the limit, so the case fails if the comparison is off by one.
             put("latest.json", std::string(MAX_MANIFEST + 1, ' '));
             // Without an announced length the limit can only be enforced by counting the bytes as
             // they arrive.
             put("latest.json.nolength", "");
             put("latest.json.sig", sig);
         },
         "Ответ сервера обновлений слишком велик", "server", false, 1},
    };
    for (auto& c : cases) {
        // GoogleTest calls SetUp once per test, not per case. Without this call the files and
        // request counts of one case would carry into the next, and an expected 2 would be read as
        // 4.
        SetUp();
        c.publish();
        Refusal r = refusal_of([&] { read_manifest(feed()); });
        EXPECT_EQ(r.message, c.message) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        EXPECT_EQ(r.soft, c.soft) << c.what;
        EXPECT_EQ(server_->requests("latest.signed.json"), c.envelope_reads) << c.what;
    }
}

TEST_F(LiveFeed, ErrorStatusCarriesItsCode) {
    // The code is kept as text, apart from the message, so a caller can tell one status from
    // another without parsing a sentence.
    put("latest.signed.json.status", "503");
    Refusal r = refusal_of([&] { read_manifest(feed()); });
    EXPECT_EQ(r.code, "503");
}

TEST_F(LiveFeed, ServerOfAnotherCAIsNotTrusted) {
    testing::publish_envelope(*server_, manifest_bytes(), *key_);
    Feed f = feed();
    // Only the address changes: f.ca still names the first authority, while this server's
    // certificate comes from the second. The connection must fail before a request is sent, which
    // the zero count below confirms.
    f.url = stranger_->base();
    Refusal r = refusal_of([&] { read_manifest(f); });
    EXPECT_EQ(r.message, "Не удалось проверить подлинность сервера обновлений");
    EXPECT_EQ(r.reason, "trust");
    EXPECT_FALSE(r.soft);
    // Not retried: a certificate failure is no publication caught half-way.
    EXPECT_EQ(stranger_->requests("latest.signed.json"), 0);
}

TEST_F(LiveFeed, StalledFeedTimesOutAndNoFeedIsANetworkFailure) {
    // The stall has to last longer than the timeout set in feed(), or the server would answer in
    // time.
    put("latest.signed.json.stall", "5000");
    Refusal r = refusal_of([&] { read_manifest(feed()); });
    EXPECT_EQ(r.reason, "network");
    // rfind with position 0 tests for a prefix. The rest of the message is the underlying error,
    // which may differ between systems.
    EXPECT_EQ(r.message.rfind("Связь оборвалась: ", 0), 0u) << r.message;

    Feed f = feed();
    // Nothing listens on a port that was just found free, so the connection itself fails, and the
    // message differs from that of a connection that broke off.
    f.url = "https://127.0.0.1:" + std::to_string(testing::free_port()) + "/dl/velkin/";
    r = refusal_of([&] { read_manifest(f); });
    EXPECT_EQ(r.reason, "network");
    EXPECT_EQ(r.message.rfind("Не получилось связаться с сервером обновлений: ", 0), 0u) << r.message;

    // A scheme other than http or https is refused by name, not reported as a network failure.
    f.url = "ftp://127.0.0.1/dl/velkin/";
    r = refusal_of([&] { read_manifest(f); });
    EXPECT_EQ(r.message, "Адрес обновлений должен начинаться с http:// или https://");
}

}  // namespace
}  // namespace velkin::update
