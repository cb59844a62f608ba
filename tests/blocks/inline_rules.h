// The inline rules read literally, as the reference the fast tokenizer must
// match, and a short notation of tokens that test messages and case files
// show: "a" text, `x` code, strong[..], em[..], link(href)[..], image(alt|src),
// var(name) or var(name:form).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velkin/blocks/blocks.h"

namespace velkin::testing {

namespace vb = velkin::blocks;

// Prints a mark for each token and recurses into children, so two token trees can be compared as
// strings: **a** b shows as strong["a"] " b". An empty list gives an empty string, and a variable
// shows a colon only when it has a form.
inline std::string show(const std::vector<vb::Inline>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) out += ' ';
        switch (t.type) {
            case vb::InlineType::text: out += '"' + t.text + '"'; break;
            case vb::InlineType::code: out += '`' + t.text + '`'; break;
            case vb::InlineType::strong: out += "strong[" + show(t.children) + "]"; break;
            case vb::InlineType::em: out += "em[" + show(t.children) + "]"; break;
            case vb::InlineType::link: out += "link(" + t.href + ")[" + show(t.children) + "]"; break;
            case vb::InlineType::image: out += "image(" + t.alt + "|" + t.src + ")"; break;
            case vb::InlineType::var: out += "var(" + t.text + (t.form.empty() ? "" : ":" + t.form) + ")"; break;
        }
    }
    return out;
}

// The tokenizing rules read literally: every search runs to the end of the
// text. Slow on hostile input, and the reference the fast tokenizer must match.
inline std::vector<vb::Inline> reference(std::string_view s) {
    std::vector<vb::Inline> out;
    std::string buf;
    // Moves the collected plain characters into one text token. It must run before another token
    // is pushed, or the text ahead of that token would land after it; an empty buffer adds
    // nothing.
    auto flush = [&] {
        if (!buf.empty()) out.push_back(vb::Inline{vb::InlineType::text, buf, "", "", "", {}});
        buf.clear();
    };
    std::size_t i = 0;
    while (i < s.size()) {
        // The longest marker is tried first: ***a*** gives strong around em, while an unclosed ***
        // falls through to the ** and single-marker rules at the same position.
        if (s.substr(i, 3) == "***") {
            auto q = s.find("***", i + 3);
            if (q != std::string_view::npos) {
                vb::Inline em{vb::InlineType::em, "", "", "", "", reference(s.substr(i + 3, q - i - 3))};
                flush();
                out.push_back(vb::Inline{vb::InlineType::strong, "", "", "", "", {em}});
                i = q + 3;
                continue;
            }
        }
        if (s.substr(i, 2) == "**") {
            auto q = s.find("**", i + 2);
            if (q != std::string_view::npos) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::strong, "", "", "", "", reference(s.substr(i + 2, q - i - 2))});
                i = q + 2;
                continue;
            }
        }
        // A negative result means no closing marker. Otherwise the inner text is tokenized as a
        // slice of its own: in *a *b* the close is at 5, which leaves a *b to read.
        if (s[i] == '*' || s[i] == '_') {
            auto j = vb::find_em_close(s, i);
            if (j >= 0) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::em, "", "", "", "",
                                         reference(s.substr(i + 1, static_cast<std::size_t>(j) - i - 1))});
                i = static_cast<std::size_t>(j) + 1;
                continue;
            }
        }
        // Code text is copied as it stands, without recursion, so markers inside it stay
        // characters.
        if (s[i] == '`') {
            auto q = s.find('`', i + 1);
            if (q != std::string_view::npos) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::code, std::string(s.substr(i + 1, q - i - 1)), "", "", "", {}});
                i = q + 1;
                continue;
            }
        }
        // The link reader starts at the bracket after the exclamation mark; its text becomes alt
        // and its target src.
        if (s[i] == '!' && i + 1 < s.size() && s[i + 1] == '[') {
            if (auto l = vb::read_link_at(s, i + 1)) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::image, "", "", l->text, l->href, {}});
                i = l->next;
                continue;
            }
        }
        if (s[i] == '{') {
            if (auto v = vb::var_at(s, i)) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::var, std::string(v->name), "", "", "", {}, std::string(v->form)});
                i = v->next;
                continue;
            }
        }
        // The whole run of backslashes is taken at once, because its length decides how a variable
        // behind it reads. Half the run, rounded down, is kept, and an odd run turns the variable
        // into text: three before {{p}} leave one backslash and the literal {{p}}, two leave one
        // backslash and a variable.
        if (s[i] == '\\') {
            std::size_t k = i;
            while (k < s.size() && s[k] == '\\') ++k;
            auto v = vb::var_at(s, k);
            if (!v) {
                buf += s.substr(i, k - i);
                i = k;
                continue;
            }
            buf += std::string((k - i) / 2, '\\');
            if ((k - i) % 2) {
                buf += s.substr(k, v->next - k);
            } else {
                flush();
                out.push_back(vb::Inline{vb::InlineType::var, std::string(v->name), "", "", "", {}, std::string(v->form)});
            }
            // Both branches resume behind the variable, or its braces would be read a second time.
            i = v->next;
            continue;
        }
        // The label comes back with its bracket escapes removed and is tokenized in that form.
        if (s[i] == '[') {
            if (auto l = vb::read_link_at(s, i)) {
                flush();
                out.push_back(vb::Inline{vb::InlineType::link, "", l->href, "", "", reference(l->text)});
                i = l->next;
                continue;
            }
        }
        buf += s[i++];
    }
    // Text after the last token is still in the buffer here.
    flush();
    return out;
}

}  // namespace velkin::testing
