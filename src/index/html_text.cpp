// Scene HTML to plain Markdown-like text: literal replacements of the editor's
// own attribute-free tags, then a tag stripper and a line clean-up. It is not
// an HTML parser on purpose: its output is what every stored chunk holds, so
// it must stay byte-for-byte stable.

#include <string>
#include <utility>

#include "index/index.hpp"
#include "util/unicode.hpp"

namespace tolvan::index {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t at = 0;
    for (;;) {
        const std::size_t found = s.find(from, at);
        if (found == std::string::npos) break;
        out.append(s, at, found - at);
        out.append(to);
        at = found + from.size();
    }
    if (at == 0) return;
    out.append(s, at);
    s = std::move(out);
}

std::string quote_lines(std::string inner) {
    replace_all(inner, "<p>", "");
    replace_all(inner, "</p>", "\n");
    replace_all(inner, "<br>", "\n");
    replace_all(inner, "<br/>", "\n");
    std::string out;
    bool first = true;
    for (std::string_view line : split_lines(inner)) {
        if (!first) out += '\n';
        first = false;
        line = trim(line);
        if (line.empty()) {
            out += '>';
        } else {
            out += "> ";
            out += line;
        }
    }
    return out;
}

void convert_blockquotes(std::string& s) {
    constexpr std::string_view open = "<blockquote>";
    constexpr std::string_view close = "</blockquote>";
    for (;;) {
        const std::size_t start = s.find(open);
        if (start == std::string::npos) return;
        const std::size_t end = s.find(close, start);
        if (end == std::string::npos) return;
        std::string inner = s.substr(start + open.size(), end - start - open.size());
        std::string rebuilt = s.substr(0, start);
        rebuilt += quote_lines(std::move(inner));
        rebuilt += "\n\n";
        rebuilt.append(s, end + close.size());
        s = std::move(rebuilt);
    }
}

constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
    {"<p><br></p>", "\n\n"},
    {"<p><br/></p>", "\n\n"},
    {"<p></p>", "\n\n"},
    {"<h1>", "\n\n# "},
    {"</h1>", "\n\n"},
    {"<h2>", "\n\n## "},
    {"</h2>", "\n\n"},
    {"<h3>", "\n\n### "},
    {"</h3>", "\n\n"},
    {"<p>", ""},
    {"</p>", "\n\n"},
    {"<br>", "\n"},
    {"<br/>", "\n"},
    {"<br />", "\n"},
    {"<hr>", "\n\n---\n\n"},
    {"<hr/>", "\n\n---\n\n"},
    {"<hr />", "\n\n---\n\n"},
    {"<strong>", "**"},
    {"</strong>", "**"},
    {"<b>", "**"},
    {"</b>", "**"},
    {"<em>", "*"},
    {"</em>", "*"},
    {"<i>", "*"},
    {"</i>", "*"},
    {"<code>", "`"},
    {"</code>", "`"},
};

std::string strip_tags(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool inside = false;
    for (char c : s) {
        if (c == '<') {
            inside = true;
        } else if (c == '>' && inside) {
            inside = false;
        } else if (!inside) {
            out += c;
        }
    }
    return out;
}

std::string clean_lines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    int empty_run = 0;
    for (std::string_view line : split_lines(s)) {
        line = trim_end(line);
        if (!line.empty()) {
            out += line;
            out += '\n';
            empty_run = 0;
        } else {
            ++empty_run;
            if (empty_run <= 2) out += '\n';
        }
    }
    return out;
}

}  // namespace

std::string html_to_markdown(std::string_view html) {
    std::string s(html);
    convert_blockquotes(s);
    for (const auto& [from, to] : kReplacements) replace_all(s, from, to);
    const std::string cleaned = clean_lines(strip_tags(s));
    return std::string(trim(cleaned));
}

}  // namespace tolvan::index
