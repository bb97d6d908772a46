// Scene HTML to plain Markdown-like text, the text every stored chunk holds:
// paragraphs and headings as blank-line separated blocks, quotations as "> "
// lines, emphasis and code as Markdown marks, every other tag left out and
// text (references included) as written.

#include <string>
#include <vector>

#include "index/index.hpp"
#include "manuscript/scene_html.hpp"
#include "util/unicode.hpp"

namespace tolvan::index {

namespace {

// Blank lines become a bare ">" so that the quotation stays one block: "a\n\nb" turns into ">
// a\n>\n> b". No newline follows the last line; the caller adds what separates the quotation from
// the next block.
std::string quote_lines(std::string_view inner) {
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

// Keeps at most two empty lines in a row, so a run of five shrinks to two. Trailing blanks are cut
// first, which makes a line of spaces count as empty.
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

// The same mark opens and closes a span. A tag without one gets an empty view, so appending the
// result leaves that tag out.
std::string_view mark_of(std::string_view name) {
    if (name == "strong" || name == "b") return "**";
    if (name == "em" || name == "i") return "*";
    if (name == "code") return "`";
    return {};
}

// Works on a stack of text blocks: the bottom one is the document, and each open blockquote adds
// another. Everything is written to the top block, and closing a quotation folds it, with its "> "
// marks, into the block below, so nested quotations gain one mark per level.
class MarkdownText : public manuscript::SceneHtmlHandler {
public:
    // The document block has to exist before the first event, since the handlers write to
    // blocks_.back() without checking.
    MarkdownText() { blocks_.emplace_back(); }

    void open(std::string_view name, std::span<const manuscript::SceneHtmlAttribute>) override {
        if (name == "blockquote") {
            blocks_.emplace_back();
            return;
        }
        std::string& out = blocks_.back();
        if (name == "p") {
            // Remembers where the paragraph's text begins in this block, for close() to tell
            // whether it holds anything but line breaks.
            paragraph_start_ = out.size();
        } else if (name == "h1") {
            out += "\n\n# ";
        } else if (name == "h2") {
            out += "\n\n## ";
        } else if (name == "h3") {
            out += "\n\n### ";
        } else if (name == "br") {
            out += '\n';
        } else if (name == "hr") {
            out += "\n\n---\n\n";
        } else {
            out += mark_of(name);
        }
    }

    void close(std::string_view name) override {
        // The size check keeps the document block on the stack when a closing tag has no opening
        // one; such a tag then falls through and writes nothing.
        if (name == "blockquote" && blocks_.size() > 1) {
            // Moved out before pop_back() destroys the block it lives in.
            const std::string inner = std::move(blocks_.back());
            blocks_.pop_back();
            blocks_.back() += quote_lines(inner);
            blocks_.back() += "\n\n";
            return;
        }
        std::string& out = blocks_.back();
        const bool quoted = blocks_.size() > 1;
        if (name == "p") {
            // A paragraph holding only a line break is an empty line.
            if (paragraph_start_ <= out.size() && out.find_first_not_of('\n', paragraph_start_) == std::string::npos) {
                out.resize(paragraph_start_);
            }
            // Inside a quotation one newline is enough to put the next paragraph on its own "> "
            // line; outside, a blank line separates the blocks.
            out += quoted ? "\n" : "\n\n";
        } else if (name == "h1" || name == "h2" || name == "h3") {
            out += "\n\n";
        } else if (name != "br" && name != "hr") {
            // br and hr wrote all they have in open(), so only emphasis and code still need a mark
            // here.
            out += mark_of(name);
        }
    }

    void text(const manuscript::SceneHtmlText& text) override { blocks_.back() += text.source; }

    std::string finish() {
        while (blocks_.size() > 1) close("blockquote");
        // Cleaning comes after all quotations are folded in, so that it sees the final lines; the
        // trim then removes the blank lines that headings and paragraphs leave at either end.
        return std::string(trim(clean_lines(blocks_.back())));
    }

private:
    std::vector<std::string> blocks_;
    // npos until the first paragraph opens, which makes the size check in close() fail, so a
    // closing tag without an opening one cuts nothing away.
    std::size_t paragraph_start_ = std::string::npos;
};

}  // namespace

std::string html_to_markdown(std::string_view html) {
    MarkdownText text;
    manuscript::read_scene_html(html, text);
    return text.finish();
}

}  // namespace tolvan::index
