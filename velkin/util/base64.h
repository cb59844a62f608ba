// Standard base64 (the "+/" alphabet): strict for what is signed, lenient
// for what people paste and browsers send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkin::base64 {

std::string encode(std::string_view bytes);

// Strict: a multiple of four letters, padding only at the very end, no white
// space; nothing when the text is not exactly that.
std::optional<std::string> decode(std::string_view text);

// Lenient: anything outside the alphabet (line breaks, spaces, stray marks)
// is skipped, and decoding stops at the first "="; a last group short of four
// letters must still be closed by its padding. Nothing when it is not.
std::optional<std::string> decode_lenient(std::string_view text);

}  // namespace velkin::base64
