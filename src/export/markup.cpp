// The Typst markup of a typeset book. Every text that comes from the writer is
// escaped for the place it lands in, so no scene, name or setting can add
// markup of its own.

#include <fmt/format.h>

#include <array>

#include "export/export_internal.hpp"

namespace tolvan::exporter {

namespace {

// Characters that start markup somewhere in Typst text: code, math, emphasis,
// raw text, labels and references, content brackets, headings, lists, enums,
// term lists, comments, dashes and non-breaking spaces.
constexpr std::string_view MARKUP_CHARACTERS = "\\#*_@$`~[]=-+/%<>";

bool is_markup_character(char c) { return MARKUP_CHARACTERS.find(c) != std::string_view::npos; }

// Bytes a scene's text cannot be copied past in one run: tags, character
// references, markup characters, and a full stop (escaped after a digit).
constexpr std::array<bool, 256> kStopsPlainText = [] {
    std::array<bool, 256> stops{};
    for (char c : MARKUP_CHARACTERS) stops[static_cast<unsigned char>(c)] = true;
    for (char c : std::string_view("<&.")) stops[static_cast<unsigned char>(c)] = true;
    return stops;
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

std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// Unicode white space at either end, as the scene filters count it.
bool is_blank_html(std::string_view html) {
    std::string_view t = trim(html);
    while (!t.empty()) {
        // U+00A0, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000, U+0085, U+1680
        static const std::string_view spaces[] = {"\u00a0", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
                                                  "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029",
                                                  "\u202f", "\u205f", "\u3000", "\u0085", "\u1680"};
        bool cut = false;
        for (auto s : spaces) {
            if (t.starts_with(s)) {
                t.remove_prefix(s.size());
                cut = true;
                break;
            }
        }
        if (!cut) {
            const auto next = trim(t);
            if (next.size() == t.size()) return false;
            t = next;
        }
    }
    return true;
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

bool is_back_matter_type(std::string_view scene_type) {
    return scene_type == "epilogue" || scene_type == "appendix" || scene_type == "glossary" ||
           scene_type == "afterword" || scene_type == "about_author" || scene_type == "acknowledgements";
}

std::vector<BookSection> order_book_sections(const std::vector<ExportChapter>& chapters) {
    const ExportChapter* front = nullptr;
    for (const auto& chapter : chapters) {
        if (chapter.chapter_type == "front_matter") {
            front = &chapter;
            break;
        }
    }
    std::vector<BookSection> sections;
    if (front) {
        for (const auto& scene : front->scenes) {
            if (!is_back_matter_type(scene.scene_type) && !is_blank_html(scene.html)) sections.push_back({&scene, {}});
        }
    }
    for (const auto& chapter : chapters) {
        if (chapter.chapter_type != "front_matter") sections.push_back({{}, &chapter});
    }
    if (front) {
        for (const auto& scene : front->scenes) {
            if (is_back_matter_type(scene.scene_type) && !is_blank_html(scene.html)) sections.push_back({&scene, {}});
        }
    }
    return sections;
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

    auto outside_numbers = [&](std::string_view where) {
        markup += fmt::format("#set page({}: context {{\n", where);
        markup += "  let num = counter(page).get().first()\n";
        markup += "  let body = [#num]\n";
        markup += "  if calc.odd(num) { align(right, body) } else { align(left, body) }\n";
        markup += "})\n";
    };
    if (s.page_numbers == "bottom-center") {
        markup += "#set page(numbering: \"1\", number-align: center + bottom)\n";
    } else if (s.page_numbers == "bottom-outside") {
        outside_numbers("footer");
    } else if (s.page_numbers == "top-outside") {
        outside_numbers("header");
    }
    markup += s.hyphenation ? "#set text(hyphenate: true)\n" : "#set text(hyphenate: false)\n";
    if (s.drop_caps) markup += "#import \"droplet/lib.typ\": dropcap\n";
}

void write_title_page(std::string& markup, std::string_view book_name, const ExportSettings& s) {
    if (!s.include_title_page) return;
    const std::string_view align = s.title_page_alignment == "left"    ? "left"
                                   : s.title_page_alignment == "right" ? "right"
                                                                       : "center";
    markup += "#{\nset par(first-line-indent: 0pt)\n[\n";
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

void write_chapters(std::string& markup, const std::vector<BookSection>& sections, const ExportSettings& s,
                    bool break_before_first) {
    const std::string_view break_spacing = s.scene_break_spacing == "wide" ? "2em" : "1.5em";
    const std::string_view align = s.chapter_alignment == "left" ? "left" : "center";
    const std::string font = font_literal(heading_font(s));
    const std::string scene_break = escape_markup_text(s.scene_break_text);
    std::int64_t chapter_number = 0;

    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i > 0 || break_before_first) {
            markup += s.chapter_start_on == "right-page" ? "#pagebreak(to: \"odd\")\n" : "#pagebreak()\n";
        }
        if (const ExportScene* page = sections[i].page) {
            if (auto title = page_type_title(page->scene_type)) {
                markup += fmt::format(
                    "#show heading.where(level: 1): it => align(center, text(font: \"{}\", size: 16pt, style: "
                    "\"italic\", it.body))\n",
                    font);
                markup += fmt::format("= {}\n", escape_markup_text(*title));
                markup += "#v(1em)\n";
            }
            markup += write_scene_body(page->html, false);
            continue;
        }
        const ExportChapter& chapter = *sections[i].chapter;
        ++chapter_number;
        std::optional<std::string> label;
        if (s.chapter_number_format == "numeric") label = fmt::format("Chapter {}", chapter_number);
        if (s.chapter_number_format == "word") label = fmt::format("Chapter {}", number_to_words(chapter_number));
        if (s.chapter_number_format == "roman") label = fmt::format("Chapter {}", roman_numeral(chapter_number));
        markup += fmt::format(
            "#show heading.where(level: 1): it => align({}, text(font: \"{}\", size: 18pt, weight: \"bold\", "
            "it.body))\n",
            align, font);
        if (label) {
            // The label sits inside a string literal, so it is escaped as one.
            markup += fmt::format("#align({}, text(font: \"{}\", size: 12pt, tracking: 0.1em, upper(\"{}\")))\n", align,
                                  font, escape_markup_string(*label));
            markup += "#v(0.3em)\n";
        }
        markup += fmt::format("= {}\n", escape_markup_text(chapter.name));
        markup += "#v(1.5em)\n";
        bool first = true;
        for (const auto& scene : chapter.scenes) {
            if (is_blank_html(scene.html)) continue;
            if (!first) {
                markup +=
                    fmt::format("\n#v({})\n#align(center)[{}]\n#v({})\n\n", break_spacing, scene_break, break_spacing);
            }
            markup += write_scene_body(trim(scene.html), first && s.drop_caps);
            first = false;
        }
    }
}

namespace {

bool is_reference_char(std::string_view text, std::size_t at, std::size_t& length) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == '#' || (c < 0x80 && std::isalnum(c))) {
        length = 1;
        return true;
    }
    if (c < 0x80) return false;
    // Any letter or digit of another script: take the whole UTF-8 sequence.
    length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (at + length > text.size()) length = text.size() - at;
    return true;
}

}  // namespace

std::string write_scene_body(std::string_view input, bool drop_cap) {
    const std::string_view html = trim(input);
    std::string result;
    if (html.empty()) return result;
    result.reserve(html.size() + html.size() / 4);
    std::string held;
    bool first_paragraph_open = true;
    bool in_paragraph = false;
    bool holding = false;
    auto text_target = [&]() -> std::string& { return holding ? held : result; };

    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            const auto close = html.find('>', i + 1);
            std::string tag(
                html.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
            i = close == std::string_view::npos ? html.size() : close + 1;
            for (auto& ch : tag) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            std::string_view t = trim(tag);
            std::string name;
            if (t.ends_with('/')) {
                t.remove_suffix(1);
                t = trim(t);
                name = std::string(t.substr(0, t.find_first_of(" \t\n\r\f\v")));
                if (name.empty()) name = "br";
            } else {
                name = std::string(t.substr(0, t.find_first_of(" \t\n\r\f\v")));
                if (name.empty()) continue;
            }
            if (name == "p") {
                if (in_paragraph) result += '\n';
                if (first_paragraph_open) {
                    if (drop_cap) {
                        held.clear();
                        holding = true;
                    } else {
                        result += "#par(first-line-indent: 0pt)[\n";
                    }
                    in_paragraph = true;
                } else {
                    in_paragraph = true;
                    first_paragraph_open = false;
                }
            } else if (name == "/p") {
                if (holding) {
                    const auto body = trim(held);
                    if (!body.empty()) {
                        result +=
                            fmt::format("#dropcap(height: 3, justify: true, gap: 4pt, weight: \"bold\")[{}]\n", body);
                    }
                    holding = false;
                } else if (first_paragraph_open) {
                    result += "\n]\n";
                } else {
                    result += '\n';
                }
                result += '\n';
                first_paragraph_open = false;
                in_paragraph = false;
            } else if (name == "b" || name == "strong" || name == "/b" || name == "/strong") {
                text_target() += '*';
            } else if (name == "i" || name == "em" || name == "/i" || name == "/em") {
                text_target() += '_';
            } else if (name == "br") {
                result += " \\\n";
            } else if (name == "li") {
                result += "- ";
            } else if (name == "/li") {
                result += '\n';
            } else if (name == "blockquote") {
                result += "#quote(block: true)[\n";
            } else if (name == "/blockquote") {
                result += "\n]\n\n";
            }
            continue;
        }
        if (c == '&') {
            std::size_t j = i + 1;
            std::size_t count = 0;
            std::size_t length = 0;
            while (j < html.size() && count < 10 && is_reference_char(html, j, length)) {
                j += length;
                ++count;
            }
            const std::string_view name = html.substr(i + 1, j - i - 1);
            if (j < html.size() && html[j] == ';') ++j;
            i = j;
            std::string produced;
            if (name == "lt") {
                produced = "<";
            } else if (name == "gt") {
                produced = ">";
            } else if (name == "quot") {
                produced = "\"";
            } else if (name == "apos") {
                produced = "'";
            } else if (name == "nbsp") {
                produced = "\u00a0";
            } else if (name == "amp") {
                produced = "&";
            } else {
                produced = "&" + std::string(name);
            }
            append_escaped(text_target(), produced);
            continue;
        }
        std::string& target = text_target();
        if (!kStopsPlainText[static_cast<unsigned char>(c)]) {
            std::size_t end = i + 1;
            while (end < html.size() && !kStopsPlainText[static_cast<unsigned char>(html[end])]) ++end;
            target.append(html, i, end - i);
            i = end;
            continue;
        }
        if (is_markup_character(c) || (c == '.' && !target.empty() && target.back() >= '0' && target.back() <= '9')) {
            target += '\\';
        }
        target += c;
        ++i;
    }
    return result;
}

std::string book_markup(const ExportBookContent& content, const ExportSettings& settings) {
    std::string markup;
    write_page_setup(markup, settings);
    write_title_page(markup, content.book_name, settings);
    write_table_of_contents(markup, settings.include_toc, settings.include_title_page);
    const auto sections = order_book_sections(content.chapters);
    write_chapters(markup, sections, settings, settings.include_title_page || settings.include_toc);
    return markup;
}

}  // namespace tolvan::exporter
