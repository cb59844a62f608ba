/*
 * Turns bytes into Base64 text and back, with one strict and one forgiving decoder. Both decoders
 * look characters up through the same helper and report bad text as an empty optional, so an empty
 * text, which decodes to an empty string, stays distinct from a failure. The functions share no
 * state and may be called in any order.
 */
#include "velkin/util/base64.h"

#include <cstdint>

namespace velkin::base64 {

namespace {

// Gives -1 for '=' too, so both decoders test for padding before they call this.
int value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding only at the very end, and never more than two.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
                v[k] = 0;
                continue;
            }
            // Data after padding inside the group is refused, as in "QQ=A".
            if (pad) return std::nullopt;
            v[k] = value(static_cast<unsigned char>(c));
            if (v[k] < 0) return std::nullopt;
        }
        // Padding counts as zero bits: "QQ==" gives 16, 16, 0, 0, so n is 0x410000 and only its
        // top byte, "A", is written.
        unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

std::string encode(std::string_view bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Without the unsigned cast, a byte from 0x80 up could be sign-extended and spoil the bits
        // above it.
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += abc[(n >> 18) & 63];
        out += abc[(n >> 12) & 63];
        // A missing byte shows as '=': "A" alone becomes "QQ==".
        out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? abc[n & 63] : '=';
    }
    return out;
}

std::optional<std::string> decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int held = 0;  // sextets in acc
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') break;
        int v = value(c);
        if (v < 0) continue;  // line breaks, spaces and stray marks are skipped
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (++held == 4) {
            out += static_cast<char>((acc >> 16) & 0xFF);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            held = 0;
        }
    }
    // No group is open, so whatever follows the first '=' is left unread.
    if (held == 0) return out;
    if (held == 1) return std::nullopt;  // six bits make no byte
    // A partial group must be closed by its padding: "QQ==" is one byte,
    // "QQ" alone is a cut-off text.
    int pads = 0;
    // Stray marks between the padding signs are skipped, but another alphabet character fails the
    // text.
    for (; i < text.size() && pads < 4 - held; ++i)
        if (text[i] == '=') ++pads;
        else if (value(static_cast<unsigned char>(text[i])) >= 0) return std::nullopt;
    if (pads < 4 - held) return std::nullopt;
    if (held == 2) {
        // Two sextets hold 12 bits, and the low 4 are dropped: "QQ==" gives 1040, and 1040 >> 4 is
        // 65, "A".
        out += static_cast<char>((acc >> 4) & 0xFF);
    } else {
        // Three sextets hold 18 bits: two bytes, with the low 2 bits dropped.
        out += static_cast<char>((acc >> 10) & 0xFF);
        out += static_cast<char>((acc >> 2) & 0xFF);
    }
    return out;
}

}  // namespace velkin::base64
