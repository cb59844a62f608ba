// A local HTTPS update feed for tests: a test CA and a server certificate for
// 127.0.0.1 made with the openssl program, Ed25519 signing keys made in
// process, and feed_server.py serving a folder on a port the system picks.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/run.h"
#include "velkin/update/update.h"

// Provides the pieces of a signed update feed: a certificate authority, an HTTPS server using its
// certificate, and a key that signs manifests. The authority must exist before the server, which
// gets the certificate paths on its command line. Tests write build files into the server's folder
// themselves; the manifest helper only describes the bytes it is given, and the envelope helper
// signs that text and places it beside them. Constructors throw when openssl or the server can't
// be started.
extern char** environ;

namespace velkin::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& data) {
    // Parent folders are made on demand, so tests can write into paths that don't exist yet.
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}

// A file that can't be opened reads as an empty string, so a missing file and an empty one look
// the same to the caller.
inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// An Ed25519 key pair; `pub` is the base64 of the raw public key.
struct SigningKey {
    // Copies of a SigningKey share one OpenSSL key, which is freed with the last of them.
    std::shared_ptr<EVP_PKEY> key;
    std::string pub;
    SigningKey() {
        EVP_PKEY* k = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &k);
        EVP_PKEY_CTX_free(ctx);
        key.reset(k, EVP_PKEY_free);
        // A raw Ed25519 public key is 32 bytes, which makes 44 base64 characters.
        unsigned char raw[32];
        size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(k, raw, &len);
        pub = velkin::base64::encode(std::string(reinterpret_cast<char*>(raw), len));
    }
    // base64 of the signature of `bytes`.
    std::string sign(const std::string& bytes) const {
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // The digest argument stays null because Ed25519 does its own hashing; it also needs the
        // one-shot call below instead of piecewise updates.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
        // `len` goes in as the buffer's size and comes back as the signature's length.
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(ctx);
        return velkin::base64::encode(std::string(reinterpret_cast<char*>(sig), len));
    }
};

// A CA and a certificate for 127.0.0.1 signed by it, in `dir`.
struct TestCA {
    // Clients are given `ca` to verify against, while `cert` and `key` go to the server.
    fs::path ca, cert, key;
    explicit TestCA(const fs::path& dir) {
        fs::create_directories(dir);
        ca = dir / "ca.pem";
        cert = dir / "server.pem";
        key = dir / "server.key";
        // Stops at the first failed step and carries openssl's own error text, since run() doesn't
        // throw on a bad exit status.
        auto ok = [](const Ran& r, const char* what) {
            if (r.status != 0) throw std::runtime_error(std::string(what) + ": " + r.err);
        };
        std::string d = dir.string();
        // -nodes leaves the private key unencrypted, so nothing asks for a passphrase.
        ok(run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", d + "/ca.key", "-out", ca.string(), "-days", "2", "-subj", "/CN=Velkin test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}),
           "CA");
        ok(run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", key.string(), "-out", d + "/server.csr", "-subj", "/CN=127.0.0.1"}),
           "request");
        // Clients that connect by IP address match it against the IP entry in subjectAltName, so
        // the name in the subject isn't enough. The extensions are supplied when the request is
        // signed.
        write_file(dir / "ext.cnf", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        ok(run({"/usr/bin/openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", ca.string(), "-CAkey",
                d + "/ca.key", "-CAcreateserial", "-out", cert.string(), "-days", "2", "-extfile", d + "/ext.cnf"}),
           "certificate");
    }
};

// feed_server.py serving `root` with the CA's server certificate.
class FeedServer {
  public:
    FeedServer(const fs::path& root, const TestCA& ca) : root_(root) {
        fs::create_directories(root);
        int out[2];
        if (pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
        std::vector<std::string> argv = {"/usr/bin/env", "python3",
                                         std::string(VELKIN_SOURCE_DIR) + "/tests/update/feed_server.py",
                                         root.string(), ca.cert.string(), ca.key.string()};
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // The environment is passed on because env needs PATH to find python3.
        if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ) != 0)
            throw std::runtime_error("cannot start feed_server.py");
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // The server prints its port as its first line, so this read also waits until it is up.
        // The parent has closed its own write end, so a server that dies early gives end of file
        // and an empty line, not a hang.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        if (line.empty()) throw std::runtime_error("feed_server.py did not start");
        port_ = std::stoi(line);
    }
    // Waiting after the signal reaps the child and ensures it has gone before the caller removes
    // the served folder.
    ~FeedServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    FeedServer(const FeedServer&) = delete;
    FeedServer& operator=(const FeedServer&) = delete;
    int port() const { return port_; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/dl/velkin/"; }
    const fs::path& root() const { return root_; }
    // Mirrors the path in base(), so a file stored here as "x" is requested as base() + "x".
    fs::path folder() const { return root_ / "dl" / "velkin"; }
    // How often `path` (inside the feed folder) was asked for.
    int requests(const std::string& name) const {
        // Without a log file the loop doesn't run and the count is 0.
        std::ifstream f(root_ / "requests.log");
        std::string line;
        int n = 0;
        while (std::getline(f, line))
            if (line == "/dl/velkin/" + name) ++n;
        return n;
    }

  private:
    fs::path root_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A manifest offering `file` (whose bytes are `build`) for this platform.
inline json manifest_for(const std::string& version, const std::string& file, const std::string& build) {
    json m = json::object();
    m["version"] = version;
    m["notes"] = "Исправления";
    m["pubDate"] = "2026-12-01T12:00:00Z";
    m["platforms"] = json::object();
    // Checksum and size come from the `build` argument, not from a file, so a test gets a mismatch
    // by serving other bytes or editing these fields.
    m["platforms"][update::current_platform()] = {
        {"file", file}, {"sha256", update::sha256_hex(build)}, {"size", build.size()}};
    return m;
}

// Publishes `manifest_bytes` in the feed folder as an envelope signed by `key`.
inline void publish_envelope(const FeedServer& s, const std::string& manifest_bytes, const SigningKey& key) {
    // The signature covers the exact manifest bytes, which travel as base64, so checking it
    // doesn't depend on how JSON is written out again.
    json env = {{"signed", velkin::base64::encode(manifest_bytes)}, {"sigs", json::array({key.sign(manifest_bytes)})}};
    // The name is fixed, so publishing again replaces the earlier offer.
    write_file(s.folder() / "latest.signed.json", env.dump());
}

}  // namespace velkin::testing
