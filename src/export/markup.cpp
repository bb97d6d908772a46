// The Typst markup of a typeset book. Every text that comes from the writer is
// escaped for the place it lands in, so no scene, name or setting can add
// markup of its own.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "export/export_internal.hpp"
#include "shell/parallel.hpp"
#include "util/unicode.hpp"

namespace tolvan::exporter {

namespace {

// Characters that start markup somewhere in Typst text: code, math, emphasis,
// raw text, labels and references, content brackets, headings, lists, enums,
// term lists, comments, dashes and non-breaking spaces.
constexpr std::string_view MARKUP_CHARACTERS = "\\#*_@$`~[]=-+/%<>";

bool is_markup_character(char c) { return MARKUP_CHARACTERS.find(c) != std::string_view::npos; }

// The characters of scene text that are not copied as they are: markup
// characters, the "." that may follow a digit, and line ends and tabs.
constexpr auto kTextSpecial = [] {
    std::array<bool, 256> special{};
    for (char c : MARKUP_CHARACTERS) special[static_cast<unsigned char>(c)] = true;
    for (char c : {'.', '\n', '\r', '\t'}) special[static_cast<unsigned char>(c)] = true;
    return special;
}();

void append_escaped(std::string& out, std::string_view text) {
    char previous = 0;
    for (char c : text) {
        // "1." at the start of a line would begin a numbered list.
        if (is_markup_character(c) || (c == '.' && previous >= '0' && previous <= '9')) out += '\\';
        out += c;
        previous = c;
    }
}

std::string font_literal(std::string_view family) { return escape_markup_string(family); }

std::string heading_font(const ExportSettings& settings) {
    return settings.heading_font_family.empty() ? settings.font_family : settings.heading_font_family;
}

}  // namespace

std::string escape_markup_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    append_escaped(out, text);
    return out;
}

std::string escape_markup_string(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r') {
            out += "\\r";
            continue;
        }
        out += c;
    }
    return out;
}

std::string number_to_words(std::int64_t number) {
    static const char* const units[] = {
        "",    "One",    "Two",    "Three",    "Four",     "Five",    "Six",     "Seven",     "Eight",    "Nine",
        "Ten", "Eleven", "Twelve", "Thirteen", "Fourteen", "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
    static const char* const tens[] = {"",      "",      "Twenty",  "Thirty", "Forty",
                                       "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
    if (number >= 1 && number <= 19) return units[number];
    if (number >= 20 && number <= 99) {
        if (number % 10 == 0) return tens[number / 10];
        return fmt::format("{}-{}", tens[number / 10], units[number % 10]);
    }
    return std::to_string(number);
}

std::string roman_numeral(std::int64_t number) {
    static const std::pair<std::int64_t, const char*> values[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
    std::string out;
    for (const auto& [value, letters] : values) {
        while (number >= value) {
            out += letters;
            number -= value;
        }
    }
    return out;
}

namespace {

// The rest of `text` after `prefix` (compared without case), or nullopt.
std::optional<std::string_view> after_prefix(std::string_view text, std::string_view prefix) {
    if (!starts_with_ascii_nocase(text, prefix)) return std::nullopt;
    return text.substr(prefix.size());
}

}  // namespace

std::string chapter_title_after_label(std::string_view name, std::int64_t number) {
    static constexpr std::string_view separators[] = {":", ".", "-", "\u2013", "\u2014", "|"};
    const std::string_view whole = trim_ascii_space(name);
    std::string_view rest = whole;
    if (auto after = after_prefix(rest, "chapter "); after) rest = trim_ascii_space(*after);
    std::string words = number_to_words(number);
    std::string spaced = words;
    std::ranges::replace(spaced, '-', ' ');
    for (const std::string& label : {std::to_string(number), words, spaced, roman_numeral(number)}) {
        auto after = label.empty() ? std::nullopt : after_prefix(rest, label);
        if (!after) continue;
        const std::string_view tail = trim_ascii_space(*after);
        if (tail.empty()) return {};
        // A separator must follow: "Chapter 10" and "Oneiric" only start alike.
        for (std::string_view separator : separators) {
            if (!tail.starts_with(separator)) continue;
            const std::string_view title = trim_ascii_space(tail.substr(separator.size()));
            if (!title.empty()) return std::string(title);
        }
    }
    return std::string(whole);
}

bool is_back_matter_type(std::string_view scene_type) {
    return scene_type == "epilogue" || scene_type == "appendix" || scene_type == "glossary" ||
           scene_type == "afterword" || scene_type == "about_author" || scene_type == "acknowledgements";
}

bool prints_at_back(const ExportScene& page) { return is_back_matter_type(page.scene_type) || page.end_matter; }

std::vector<BookSection> order_book_sections(const std::vector<ExportChapter>& chapters) {
    const ExportChapter* front = nullptr;
    for (const auto& chapter : chapters) {
        if (chapter.chapter_type == "front_matter") {
            front = &chapter;
            break;
        }
    }
    std::vector<BookSection> sections;
    const auto pages = [&](bool back) {
        if (!front) return;
        for (const ExportScene& scene : front->scenes) {
            if (prints_at_back(scene) == back && !is_blank(scene.html)) sections.push_back({&scene, {}});
        }
    };
    pages(false);
    for (const auto& chapter : chapters) {
        if (chapter.chapter_type != "front_matter") sections.push_back({{}, &chapter});
    }
    pages(true);
    return sections;
}

namespace {

// The text of a scene's first line: up to the end of its first paragraph,
// heading or line break that holds text.
class FirstLine : public manuscript::SceneHtmlHandler {
public:
    std::string line;
    bool done = false;
    void open(std::string_view name, std::span<const manuscript::SceneHtmlAttribute>) override { end_at(name); }
    void close(std::string_view name) override { end_at(name); }
    void text(const manuscript::SceneHtmlText& text) override {
        if (done) return;
        for (char c : text.text) line += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }

private:
    void end_at(std::string_view name) {
        static constexpr std::string_view blocks[] = {"p",  "br", "div", "li", "blockquote", "h1", "h2",
                                                      "h3", "h4", "h5",  "h6", "hr",         "ul", "ol"};
        if (!is_blank(line) && std::ranges::find(blocks, name) != std::end(blocks)) done = true;
    }
};

// Letters and digits only, in one case: "THE SALT ROAD." reads as "The Salt Road".
std::string title_key(std::string_view text) {
    std::string key;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) key += c;
        if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

}  // namespace

std::string first_text_line(std::string_view html) {
    FirstLine reader;
    manuscript::read_scene_html(trim_ascii_space(html), reader);
    std::string line;
    for (const std::string_view word : split_words(reader.line)) {
        if (!line.empty()) line += ' ';
        line += word;
    }
    return line;
}

bool opens_with_own_title_page(const std::vector<BookSection>& sections, std::string_view book_name) {
    if (sections.empty() || !sections.front().page) return false;
    const ExportScene& page = *sections.front().page;
    if (page_type_title(page.scene_type)) return false;
    const std::string key = title_key(book_name);
    return !key.empty() && title_key(first_text_line(page.html)) == key;
}

void write_page_setup(std::string& markup, const ExportSettings& s) {
    if (s.mirror_margins) {
        markup += fmt::format(
            "#set page(width: {:.2f}in, height: {:.2f}in, margin: (top: {:.2f}in, bottom: {:.2f}in, inside: "
            "{:.2f}in, outside: {:.2f}in))\n",
            s.page_width, s.page_height, s.margin_top, s.margin_bottom, s.margin_inside, s.margin_outside);
    } else {
        markup += fmt::format(
            "#set page(width: {:.2f}in, height: {:.2f}in, margin: (top: {:.2f}in, bottom: {:.2f}in, left: "
            "{:.2f}in, right: {:.2f}in))\n",
            s.page_width, s.page_height, s.margin_top, s.margin_bottom, s.margin_inside, s.margin_outside);
    }
    markup += fmt::format("#set text(font: \"{}\", size: {:.1f}pt)\n", font_literal(s.font_family), s.font_size);

    const double leading = s.line_spacing * 0.65;
    const bool block = s.paragraph_style == "block";
    const double spacing = s.paragraph_spacing > 0 ? s.paragraph_spacing : (block ? leading * 1.5 : leading);
    if (block) {
        markup += fmt::format("#set par(leading: {:.2f}em, spacing: {:.2f}em, justify: true)\n", leading, spacing);
    } else {
        markup += fmt::format(
            "#set par(first-line-indent: (amount: {:.2f}in, all: true), leading: {:.2f}em, spacing: {:.2f}em, "
            "justify: true)\n",
            s.first_line_indent, leading, spacing);
    }
    markup += "#set block(spacing: 1.2em)\n";
    // A heading that wraps is set ragged or centred, never spread to the
    // measure, and never broken at a hyphen.
    markup += "#show heading: set par(justify: false, first-line-indent: 0pt)\n";
    markup += "#show heading: set text(hyphenate: false)\n";

    markup += s.hyphenation ? "#set text(hyphenate: true)\n" : "#set text(hyphenate: false)\n";
    if (s.drop_caps) markup += "#import \"droplet/lib.typ\": dropcap\n";
}

namespace {

// Where a section's text ends, so the pages after it, up to the next opening, count as blank.
void end_section(std::string& markup) {
    if (!markup.ends_with('\n')) markup += '\n';
    markup += "#metadata(none) <tolvan-end>\n";
}

bool has_folios(const ExportSettings& s) {
    return s.page_numbers == "bottom-center" || s.page_numbers == "bottom-outside" || s.page_numbers == "top-outside";
}

bool has_page_furniture(const ExportSettings& s) { return has_folios(s) || s.running_heads; }

}  // namespace

void write_page_furniture(std::string& markup, std::string_view book_name, const ExportSettings& s) {
    if (!has_page_furniture(s)) return;
    // A page is bare before the first chapter (title, contents, front pages),
    // where a section opens, and between a section's end and the next opening
    // (the blank page before a right-hand start). The list is worked out once
    // for the whole book (the engine keeps the answer of a call that does not
    // depend on where it is made), not again on every page.
    markup +=
        "#let tolvan-bare-pages() = {\n"
        "  let pages(label) = query(label).map(m => m.location().page())\n"
        "  let body = pages(<tolvan-body>)\n"
        "  if body.len() == 0 { return none }\n"
        "  let openings = pages(<tolvan-opening>)\n"
        "  let bare = range(1, body.first()) + openings\n"
        "  for end in pages(<tolvan-end>) {\n"
        "    let next = openings.find(o => o > end)\n"
        "    if next != none { bare += range(end + 1, next) }\n"
        "  }\n"
        "  bare\n"
        "}\n"
        "#let tolvan-bare-page() = {\n"
        "  let bare = tolvan-bare-pages()\n"
        "  bare == none or here().page() in bare\n"
        "}\n";
    if (s.page_numbers == "bottom-center") {
        markup +=
            "#set page(numbering: \"i\", footer: context if not tolvan-bare-page() { align(center, "
            "counter(page).display()) })\n";
    } else if (s.page_numbers == "bottom-outside") {
        markup += "#set page(numbering: \"i\", footer: context if not tolvan-bare-page() {\n";
        markup += "  let num = counter(page).get().first()\n";
        markup += "  if calc.odd(num) { align(right)[#num] } else { align(left)[#num] }\n";
        markup += "})\n";
    }
    const bool folio_on_top = s.page_numbers == "top-outside";
    if (!folio_on_top && !s.running_heads) return;
    if (folio_on_top) markup += "#set page(numbering: \"i\")\n";
    if (s.running_heads) {
        markup += "#let tolvan-section-titles() = query(heading).map(h => (h.location().page(), h.body))\n";
    }
    // Left pages carry the book's title, right pages the chapter's, the folio outside.
    markup += "#set page(header: context if not tolvan-bare-page() {\n";
    markup += "  let num = counter(page).get().first()\n";
    markup += folio_on_top ? "  let folio = [#num]\n" : "  let folio = none\n";
    if (s.running_heads) {
        markup += "  let on = here().page()\n";
        markup += "  let titles = tolvan-section-titles().filter(t => t.at(0) <= on)\n";
        markup +=
            fmt::format("  let head = if calc.odd(num) {{ if titles.len() > 0 {{ titles.last().at(1) }} }} else [{}]\n",
                        escape_markup_text(book_name));
    } else {
        markup += "  let head = none\n";
    }
    markup += "  set text(size: 0.85em, style: \"italic\")\n";
    markup +=
        "  grid(columns: (1fr, auto, 1fr), align(left, if calc.even(num) { folio }), head, align(right, if "
        "calc.odd(num) { folio }))\n";
    markup += "})\n";
}

void write_title_page(std::string& markup, std::string_view book_name, const ExportSettings& s) {
    if (!s.include_title_page) return;
    const std::string_view align = s.title_page_alignment == "left"    ? "left"
                                   : s.title_page_alignment == "right" ? "right"
                                                                       : "center";
    markup += "#{\nset par(first-line-indent: 0pt, justify: false)\nset text(hyphenate: false)\n[\n";
    markup += "#v(3in)\n";
    markup += fmt::format("#align({}, text(font: \"{}\", size: 24pt, weight: \"bold\")[{}])\n", align,
                          font_literal(heading_font(s)), escape_markup_text(book_name));
    if (!s.author_name.empty()) {
        markup += "#v(0.5em)\n";
        markup += fmt::format("#align({}, text(size: 14pt)[{}])\n", align, escape_markup_text(s.author_name));
    }
    markup += "]\n}\n";
}

void write_table_of_contents(std::string& markup, bool include_toc, bool after_title_page) {
    if (!include_toc) return;
    if (after_title_page) markup += "#pagebreak()\n";
    markup += "#outline(title: \"Contents\", indent: 1em)\n";
}

namespace {

// A chapter's heading stands one level below each division it is in, so the
// contents page and the bookmarks nest it under its part. Every heading is
// set by the show rule written just before it, whatever its level.
std::string heading_marker(const ExportChapter& chapter) {
    constexpr std::size_t deepest = 6;
    return std::string(std::min(chapter.depth, deepest - 1) + 1, '=');
}

}  // namespace

void write_chapters(std::string& markup, const std::vector<BookSection>& sections, const ExportSettings& s,
                    bool break_before_first, bool own_title_page) {
    const std::string_view break_spacing = s.scene_break_spacing == "wide" ? "2em" : "1.5em";
    const std::string_view align = s.chapter_alignment == "left" ? "left" : "center";
    const std::string font = font_literal(heading_font(s));
    const std::string break_text = fmt::format("\n#v({})\n#align(center)[{}]\n#v({})\n\n", break_spacing,
                                               escape_markup_text(s.scene_break_text), break_spacing);
    const bool marked = has_page_furniture(s);
    std::int64_t chapter_number = 0;
    bool body_started = false;

    // The text of each section is set apart from the others, on the task
    // pool's threads: reading scene HTML is most of the markup's time, and
    // the engine waits for all of it.
    std::vector<std::string> texts(sections.size());
    parallel_for(sections.size(), [&](std::size_t i) {
        if (const ExportScene* page = sections[i].page) {
            texts[i] = write_scene_body(page->html, false);
            return;
        }
        std::string& text = texts[i];
        std::size_t html_size = 0;
        for (const auto& scene : sections[i].chapter->scenes) html_size += scene.html.size() + break_text.size();
        text.reserve(html_size + html_size / 4);
        bool first = true;
        for (const auto& scene : sections[i].chapter->scenes) {
            // A scene without text is left out, and so is the break before it.
            const std::size_t before = text.size();
            if (!first) text += break_text;
            if (!append_scene_with_text(scene.html, first && s.drop_caps, text)) {
                text.resize(before);
                continue;
            }
            first = false;
        }
    });

    // Each section's own lines take less than this beside its text.
    std::size_t size = markup.size();
    for (const auto& text : texts) size += text.size() + 1024;
    markup.reserve(size);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i > 0 || break_before_first) {
            markup += s.chapter_start_on == "right-page" ? "#pagebreak(to: \"odd\")\n" : "#pagebreak()\n";
        }
        if (!body_started && sections[i].chapter && has_folios(s)) {
            // The body counts in arabic numerals, the pages before it in roman, so the
            // contents never gives a front page the number of a body page.
            markup += "#set page(numbering: \"1\")\n";
        }
        if (marked) markup += "#metadata(none) <tolvan-opening>\n";
        if (const ExportScene* page = sections[i].page) {
            if (auto title = page_type_title(page->scene_type)) {
                markup += fmt::format(
                    "#show heading: it => align(center, text(font: \"{}\", size: 16pt, style: "
                    "\"italic\", it.body))\n",
                    font);
                markup += fmt::format("= {}\n", escape_markup_text(*title));
                markup += "#v(1em)\n";
            }
            if (i == 0 && own_title_page) {
                // The writer's own title page is set as one: its lines
                // aligned as the title page's, never justified or indented.
                const std::string_view title_align = s.title_page_alignment == "left"    ? "left"
                                                     : s.title_page_alignment == "right" ? "right"
                                                                                         : "center";
                markup += "#[\n#set par(first-line-indent: 0pt, justify: false)\n";
                markup += fmt::format("#set align({})\n#v(2in)\n", title_align);
                markup += texts[i];
                markup += "\n]\n";
            } else {
                markup += texts[i];
            }
            if (marked) end_section(markup);
            continue;
        }
        const ExportChapter& chapter = *sections[i].chapter;
        if (!body_started && marked) {
            // The body's pages count from its first chapter (or division), odd on the right.
            markup += "#metadata(none) <tolvan-body>\n";
            markup += "#context counter(page).update(if calc.odd(here().page()) { 1 } else { 2 })\n";
        }
        body_started = true;
        if (chapter.chapter_type == DIVISION_CHAPTER_TYPE) {
            // A book, part or volume: its name alone, on a page of its own.
            markup += fmt::format(
                "#show heading: it => align(center, text(font: \"{}\", size: 22pt, weight: "
                "\"bold\", it.body))\n",
                font);
            markup += "#v(2in)\n";
            markup += fmt::format("{} {}\n", heading_marker(chapter), escape_markup_text(chapter.name));
            if (marked) end_section(markup);
            continue;
        }
        // A Prologue, an Interlude or end matter takes no number; a title that
        // carries its own number sets the count, so that the label shows that
        // number and never another.
        const bool named = is_named_chapter(chapter.name);
        if (!named) chapter_number = chapter_number_in_title(chapter.name).value_or(chapter_number + 1);
        std::optional<std::string> label;
        if (!named && s.chapter_number_format == "numeric") label = fmt::format("Chapter {}", chapter_number);
        if (!named && s.chapter_number_format == "word") {
            label = fmt::format("Chapter {}", number_to_words(chapter_number));
        }
        if (!named && s.chapter_number_format == "roman") {
            label = fmt::format("Chapter {}", roman_numeral(chapter_number));
        }
        const std::string title = label ? chapter_title_after_label(chapter.name, chapter_number) : chapter.name;
        if (label && title.empty()) {
            // The name is only the chapter's own label: the number line alone, as the heading.
            markup += fmt::format(
                "#show heading: it => align({}, text(font: \"{}\", size: 12pt, weight: "
                "\"regular\", tracking: 0.1em, upper(it.body)))\n",
                align, font);
            markup += fmt::format("{} {}\n", heading_marker(chapter), escape_markup_text(*label));
        } else {
            markup += fmt::format(
                "#show heading: it => align({}, text(font: \"{}\", size: 18pt, weight: \"bold\", "
                "it.body))\n",
                align, font);
            if (label) {
                // The label sits inside a string literal, so it is escaped as one.
                markup += fmt::format("#align({}, text(font: \"{}\", size: 12pt, tracking: 0.1em, upper(\"{}\")))\n",
                                      align, font, escape_markup_string(*label));
                markup += "#v(0.3em)\n";
            }
            markup += fmt::format("{} {}\n", heading_marker(chapter), escape_markup_text(title));
        }
        markup += "#v(1.5em)\n";
        markup += texts[i];
        if (marked) end_section(markup);
    }
}

namespace {

// Whether html_has_text can answer without reading the HTML: blank, or
// opening with a character of text.
std::optional<bool> has_text_at_sight(std::string_view html) {
    const auto first = html.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return false;
    if (html[first] != '<' && html[first] != '&' && static_cast<unsigned char>(html[first]) < 0x80) return true;
    return std::nullopt;
}

class HasText : public manuscript::SceneHtmlHandler {
public:
    bool found = false;
    void open(std::string_view, std::span<const manuscript::SceneHtmlAttribute>) override {}
    void close(std::string_view) override {}
    void text(const manuscript::SceneHtmlText& text) override { found = found || !is_blank(text.text); }
};

}  // namespace

bool html_has_text(std::string_view html) {
    // Most scenes settle it on their first character.
    if (const auto at_sight = has_text_at_sight(html)) return *at_sight;
    HasText reader;
    manuscript::read_scene_html(html, reader);
    return reader.found;
}

namespace {

// The scene HTML the writer understands, as elements.
enum class SceneElement { Paragraph, Strong, Emphasis, Quote, List, Item };

bool is_inline(SceneElement e) { return e == SceneElement::Strong || e == SceneElement::Emphasis; }

std::optional<SceneElement> scene_element(std::string_view name) {
    // A division or a heading inside a scene is set as a paragraph of its
    // own, so its words never run into the next block's.
    if (name == "p" || name == "div" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6'))
        return SceneElement::Paragraph;
    if (name == "b" || name == "strong") return SceneElement::Strong;
    if (name == "i" || name == "em") return SceneElement::Emphasis;
    if (name == "blockquote") return SceneElement::Quote;
    if (name == "ul" || name == "ol") return SceneElement::List;
    if (name == "li") return SceneElement::Item;
    return std::nullopt;
}

// Writes one scene as Typst markup while it reads the HTML's tags, keeping the
// markup well-formed whatever the HTML: an end tag with nothing open is
// dropped, an open element is closed where its block or the scene ends, and
// elements past MAX_SCENE_NESTING (or the caps on inline and block nesting)
// keep their text only. Emphasis is written as
// calls, which hold inside a word where "*" and "_" would not.
class SceneWriter {
public:
    SceneWriter(std::string& out, bool drop_cap) : out_(out), drop_cap_(drop_cap) {}

    void open(SceneElement e) {
        const bool nests = e == SceneElement::Quote || e == SceneElement::Item;
        if (stack_.size() >= MAX_SCENE_NESTING || (nests && nested_blocks() >= MAX_SCENE_BLOCK_NESTING) ||
            (is_inline(e) && nested_inline() >= MAX_SCENE_INLINE_NESTING)) {
            ++suppressed_[static_cast<int>(e)];
            return;
        }
        if (!is_inline(e)) {
            // A block ends the paragraph and the emphasis around it, as in HTML.
            while (!stack_.empty() && (is_inline(stack_.back()) || stack_.back() == SceneElement::Paragraph)) pop();
            if (e == SceneElement::Item && !stack_.empty() && stack_.back() == SceneElement::Item) pop();
        }
        switch (e) {
            case SceneElement::Paragraph:
                if (!stack_.empty() && stack_.back() == SceneElement::Item) {
                    // Paragraphs inside a list item run on as lines of the item.
                    if (item_has_text_) line_break();
                } else if (first_paragraph_open_) {
                    holding_ = true;
                    held_.clear();
                } else {
                    end_line();
                }
                break;
            case SceneElement::Strong: target() += "#strong["; break;
            case SceneElement::Emphasis: target() += "#emph["; break;
            case SceneElement::Quote:
                end_line();
                out_ += "#quote(block: true)[";
                new_line();
                break;
            case SceneElement::List: end_line(); break;
            case SceneElement::Item:
                end_line();
                out_ += "- ";
                item_has_text_ = false;
                break;
        }
        stack_.push_back(e);
        if (e == SceneElement::Item) indent_ += 2;
    }

    void close(SceneElement e) {
        if (suppressed_[static_cast<int>(e)] > 0) {
            --suppressed_[static_cast<int>(e)];
            return;
        }
        auto found = std::find(stack_.rbegin(), stack_.rend(), e);
        if (found == stack_.rend()) return;
        const std::size_t at = stack_.size() - 1 - static_cast<std::size_t>(found - stack_.rbegin());
        // Emphasis closed across other emphasis is opened again after it.
        std::vector<SceneElement> reopen;
        while (stack_.size() > at + 1) {
            if (is_inline(e) && is_inline(stack_.back())) reopen.push_back(stack_.back());
            pop();
        }
        pop();
        for (auto it = reopen.rbegin(); it != reopen.rend(); ++it) open(*it);
    }

    void line_break() {
        target() += " \\";
        if (holding_) {
            held_ += '\n';
        } else {
            new_line();
        }
    }

    void text(std::string_view text) {
        std::string& to = target();
        for (std::size_t i = 0; i < text.size();) {
            // Runs of characters that need nothing done go in one append.
            const std::size_t start = i;
            while (i < text.size() && !kTextSpecial[static_cast<unsigned char>(text[i])]) ++i;
            if (i > start) {
                const std::string_view run = text.substr(start, i - start);
                to.append(run);
                if (!item_has_text_ && run.find_first_not_of(' ') != std::string_view::npos) item_has_text_ = true;
                if (i == text.size()) break;
            }
            char c = text[i++];
            // Line ends in HTML text are spaces; in markup an empty line would end the paragraph.
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            if (is_markup_character(c) || (c == '.' && !to.empty() && to.back() >= '0' && to.back() <= '9')) {
                to += '\\';
            }
            to += c;
            if (c != ' ') item_has_text_ = true;
        }
    }

    void finish() {
        while (!stack_.empty()) pop();
    }

private:
    std::string& target() { return holding_ ? held_ : out_; }

    std::size_t nested_inline() const { return static_cast<std::size_t>(std::ranges::count_if(stack_, is_inline)); }

    std::size_t nested_blocks() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            stack_, [](SceneElement e) { return e == SceneElement::Quote || e == SceneElement::Item; }));
    }

    void new_line() {
        out_ += '\n';
        out_.append(indent_, ' ');
    }

    // Starts a new line, at the indent of the open list items, unless the
    // markup is at the start of one; blanks that were left there go.
    void end_line() {
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        if (!out_.empty() && out_.back() != '\n') out_ += '\n';
        out_.append(indent_, ' ');
    }

    void pop() {
        const SceneElement e = stack_.back();
        stack_.pop_back();
        switch (e) {
            case SceneElement::Paragraph:
                if (!stack_.empty() && stack_.back() == SceneElement::Item) break;
                if (holding_) {
                    finish_first_paragraph();
                } else {
                    new_line();
                    new_line();
                }
                break;
            case SceneElement::Strong:
            case SceneElement::Emphasis: target() += "];"; break;
            case SceneElement::Quote:
                new_line();
                out_ += "]";
                new_line();
                new_line();
                break;
            case SceneElement::List: end_line(); break;
            case SceneElement::Item:
                indent_ -= 2;
                new_line();
                break;
        }
    }

    // The scene's first paragraph is never indented, or opens with a drop
    // cap; an empty one leaves that to the next.
    void finish_first_paragraph() {
        holding_ = false;
        const std::string_view body = trim_ascii_space(held_);
        if (body.empty()) return;
        first_paragraph_open_ = false;
        if (drop_cap_) {
            out_ += fmt::format("#dropcap(height: 3, justify: true, gap: 4pt, weight: \"bold\")[{}]", body);
        } else {
            out_ += "#par(first-line-indent: 0pt)[";
            new_line();
            out_ += body;
            new_line();
            out_ += "]";
        }
        new_line();
        new_line();
    }

    std::string& out_;
    const bool drop_cap_;
    std::vector<SceneElement> stack_;
    int suppressed_[6] = {};
    std::string held_;
    bool holding_ = false;
    bool first_paragraph_open_ = true;
    bool item_has_text_ = false;
    std::size_t indent_ = 0;
};

}  // namespace

namespace {

class SceneMarkup : public manuscript::SceneHtmlHandler {
public:
    explicit SceneMarkup(SceneWriter& writer) : writer_(writer) {}
    // Whether any text the scene holds is more than blanks, as html_has_text answers.
    bool has_text = false;

    void open(std::string_view name, std::span<const manuscript::SceneHtmlAttribute>) override {
        if (name == "br") {
            writer_.line_break();
        } else if (auto e = scene_element(name)) {
            writer_.open(*e);
        }
    }
    void close(std::string_view name) override {
        if (auto e = scene_element(name)) writer_.close(*e);
    }
    void text(const manuscript::SceneHtmlText& text) override {
        has_text = has_text || !is_blank(text.text);
        writer_.text(text.text);
    }

private:
    SceneWriter& writer_;
};

}  // namespace

std::string write_scene_body(std::string_view input, bool drop_cap) {
    const std::string_view html = trim_ascii_space(input);
    std::string result;
    if (html.empty()) return result;
    result.reserve(html.size() + html.size() / 4);
    SceneWriter writer(result, drop_cap);
    SceneMarkup markup(writer);
    manuscript::read_scene_html(html, markup);
    writer.finish();
    return result;
}

bool append_scene_with_text(std::string_view input, bool drop_cap, std::string& out) {
    const std::string_view html = trim_ascii_space(input);
    const std::optional<bool> at_sight = has_text_at_sight(input);
    if (at_sight == false) return false;
    // Blanks around the HTML are read by html_has_text and left out of the
    // markup: with any, the two readings could differ at a broken tag that
    // ends the scene, so each is made as they are made alone.
    if (!at_sight && html.size() != input.size()) {
        if (!html_has_text(input)) return false;
        out += write_scene_body(html, drop_cap);
        return true;
    }
    if (html.empty()) return true;
    SceneWriter writer(out, drop_cap);
    SceneMarkup markup(writer);
    manuscript::read_scene_html(html, markup);
    writer.finish();
    return at_sight || markup.has_text;
}

std::string book_markup(const ExportBookContent& content, const ExportSettings& given) {
    const auto sections = order_book_sections(content.chapters);
    // The writer's own title page stands in for the one the export would
    // add, so the book's title prints once.
    ExportSettings settings = given;
    const bool own_title_page = opens_with_own_title_page(sections, content.book_name);
    if (own_title_page) settings.include_title_page = false;
    std::string markup;
    write_page_setup(markup, settings);
    write_page_furniture(markup, content.book_name, settings);
    write_title_page(markup, content.book_name, settings);
    if (own_title_page) {
        // It comes first, before the contents, as the export's own would.
        const std::vector<BookSection> title_page(sections.begin(), sections.begin() + 1);
        write_chapters(markup, title_page, settings, false, true);
        write_table_of_contents(markup, settings.include_toc, true);
        write_chapters(markup, {sections.begin() + 1, sections.end()}, settings, true);
        return markup;
    }
    write_table_of_contents(markup, settings.include_toc, settings.include_title_page);
    write_chapters(markup, sections, settings, settings.include_title_page || settings.include_toc);
    return markup;
}

}  // namespace tolvan::exporter
