#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <system_error>
#include <unordered_map>

#include "import/docx_numbering.hpp"
#include "import/emphasis.hpp"
#include "import/reader_limits.hpp"
#include "import/source_readers.hpp"
#include "import/styled_text.hpp"
#include "import/text_util.hpp"
#include "import/xml_stream.hpp"
#include "util/unicode.hpp"
#include "util/zip.hpp"

namespace tolvan::importer {

namespace {

// ---- styles ----

// Bold and italic as one level of formatting sets them; unset values come
// from the level below.
struct RunProperties {
    std::optional<bool> bold;
    std::optional<bool> italic;

    RunProperties over(const RunProperties& below) const {
        return {bold ? bold : below.bold, italic ? italic : below.italic};
    }
};

struct StyleDefinition {
    std::string based_on;
    RunProperties run;
    // The list a paragraph style numbers its paragraphs in, as Word numbers chapter headings.
    std::string list;
    int list_level = 0;
};

// Styles a document defines beyond this are read as plain: Word files hold
// a few hundred.
constexpr std::size_t kMaxStyles = 10'000;
// Styles based on styles: a longer chain is a loop or a hostile file.
constexpr int kMaxStyleChain = 32;

class Styles {
public:
    // A paragraph style's formatting over the document's defaults; an empty
    // id is the default paragraph style.
    RunProperties paragraph(std::string_view id) const {
        return chain(id.empty() ? std::string_view(default_paragraph) : id).over(defaults);
    }
    RunProperties character(std::string_view id) const { return chain(id); }
    // The style's list and level, from the nearest style in its chain that names one.
    std::pair<std::string, int> list(std::string_view id) const {
        for (int i = 0; i < kMaxStyleChain && !id.empty(); ++i) {
            const auto found = definitions.find(std::string(id));
            if (found == definitions.end()) break;
            if (!found->second.list.empty()) return {found->second.list, found->second.list_level};
            id = found->second.based_on;
        }
        return {};
    }

    std::unordered_map<std::string, StyleDefinition> definitions;
    RunProperties defaults;
    std::string default_paragraph;

private:
    RunProperties chain(std::string_view id) const {
        RunProperties result;
        for (int i = 0; i < kMaxStyleChain && !id.empty(); ++i) {
            const auto found = definitions.find(std::string(id));
            if (found == definitions.end()) break;
            result = result.over(found->second.run);
            id = found->second.based_on;
        }
        return result;
    }
};

// A numbered paragraph's level (ilvl); -1 where it is no number.
int list_level_of(const char* const* attributes) {
    const auto value = xml_attribute(attributes, "val").value_or("");
    int level = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), level);
    return error == std::errc{} && end == value.data() + value.size() ? level : -1;
}

// word/styles.xml: each style's bold and italic and what it is based on.
class StylesReader : public XmlHandler {
public:
    explicit StylesReader(Styles& styles) : styles_(styles) {}

    void start(std::string_view name, const char* const* attributes) override {
        if (name == "style") {
            current_ = nullptr;
            const auto id = xml_attribute(attributes, "styleId");
            if (!id || styles_.definitions.size() >= kMaxStyles) return;
            current_ = &styles_.definitions[std::string(*id)];
            const auto type = xml_attribute(attributes, "type");
            const auto is_default = xml_attribute(attributes, "default");
            if (type == "paragraph" && is_default && (*is_default == "1" || *is_default == "true")) {
                styles_.default_paragraph = std::string(*id);
            }
        } else if (name == "basedOn") {
            if (current_) current_->based_on = std::string(xml_attribute(attributes, "val").value_or(""));
        } else if (name == "numId") {
            if (current_) current_->list = std::string(xml_attribute(attributes, "val").value_or(""));
        } else if (name == "ilvl") {
            if (current_) current_->list_level = list_level_of(attributes);
        } else if (name == "rPrDefault") {
            in_defaults_ = true;
        } else if (name == "tblStylePr") {
            ++conditional_;
        } else if (name == "rPr") {
            in_run_properties_ = true;
        } else if ((name == "b" || name == "i") && in_run_properties_ && conditional_ == 0) {
            RunProperties* target = current_ ? &current_->run : (in_defaults_ ? &styles_.defaults : nullptr);
            if (!target) return;
            (name == "b" ? target->bold : target->italic) = xml_switch_on(attributes);
        }
    }

    void end(std::string_view name) override {
        if (name == "style") {
            current_ = nullptr;
        } else if (name == "rPrDefault") {
            in_defaults_ = false;
        } else if (name == "tblStylePr") {
            if (conditional_ > 0) --conditional_;
        } else if (name == "rPr") {
            in_run_properties_ = false;
        }
    }

    void text(std::string_view) override {}

private:
    Styles& styles_;
    StyleDefinition* current_ = nullptr;
    bool in_defaults_ = false;
    bool in_run_properties_ = false;
    int conditional_ = 0;  // table style parts that apply to some cells only
};

// ---- relationships ----

// A part's relationships file: the targets of the wanted types (each type
// named by the end of its address, the same in both OOXML flavours).
class RelationshipsReader : public XmlHandler {
public:
    explicit RelationshipsReader(std::vector<std::string_view> types)
        : types_(std::move(types)), targets_(types_.size()) {}

    void start(std::string_view name, const char* const* attributes) override {
        if (name != "Relationship") return;
        if (xml_attribute(attributes, "TargetMode") == "External") return;
        const auto type = xml_attribute(attributes, "Type");
        const auto target = xml_attribute(attributes, "Target");
        if (!type || !target) return;
        for (std::size_t i = 0; i < types_.size(); ++i) {
            if (targets_[i].empty() && type->ends_with(types_[i])) targets_[i] = std::string(*target);
        }
    }
    void end(std::string_view) override {}
    void text(std::string_view) override {}

    const std::string& target(std::size_t i) const { return targets_[i]; }

private:
    std::vector<std::string_view> types_;
    std::vector<std::string> targets_;
};

// ---- document properties ----

// The title in docProps/core.xml (dc:title), as the writer set it.
class CoreTitleReader : public XmlHandler {
public:
    void start(std::string_view name, const char* const*) override { inside_ = name == "title" && title_.empty(); }
    void end(std::string_view) override { inside_ = false; }
    void text(std::string_view data) override {
        // A title is a line; anything longer is no title.
        if (inside_ && title_.size() < 1000) title_ += data;
    }

    std::string title() const {
        std::string out;
        for (const auto word : split_words(title_)) out += (out.empty() ? "" : " ") + std::string(word);
        return out;
    }

private:
    std::string title_;
    bool inside_ = false;
};

// A relationship's target as a member name: relative to the folder of the
// part that names it, or to the package root when it starts with "/".
std::string resolve_target(std::string_view base_folder, std::string_view target) {
    std::string joined =
        target.starts_with('/') ? std::string(target.substr(1)) : std::string(base_folder) + std::string(target);
    std::vector<std::string_view> segments;
    std::string_view rest = joined;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string name;
    for (const auto segment : segments) {
        if (!name.empty()) name += '/';
        name += segment;
    }
    return name;
}

// ---- text ----

// The text of each footnote and endnote, by its id.
struct NoteTexts {
    std::unordered_map<std::string, std::string> footnotes;
    std::unordered_map<std::string, std::string> endnotes;

    const std::unordered_map<std::string, std::string>& of(std::string_view kind) const {
        return kind == "footnote" ? footnotes : endnotes;
    }
    std::unordered_map<std::string, std::string>& of(std::string_view kind) {
        return kind == "footnote" ? footnotes : endnotes;
    }
};

// What the text of all parts of one file may grow to.
struct TextBudget {
    std::uint64_t paragraphs = 0;
    std::uint64_t bytes = 0;
};

bool starts_lower_case(std::string_view text) {
    while (text.starts_with("{{")) {
        const auto close = text.find("}}");
        if (close == std::string_view::npos) break;
        text.remove_prefix(close + 2);
    }
    if (text.empty()) return false;
    return u_islower(static_cast<UChar32>(decode_utf8(text, 0).code));
}

bool is_lone_letter(std::string_view text) {
    if (text.empty()) return false;
    const auto c = decode_utf8(text, 0);
    return c.length == text.size() && u_isalpha(static_cast<UChar32>(c.code));
}

// The walk of the main part (or of the notes part, each note's text kept by
// its id). Paragraphs become paragraphs of the text, heading styles "#"
// lines; bold and italic runs get their markers. A table is one paragraph
// with a line per row and its cells apart by tabs, so no cell stands alone
// as a line that could pass for a heading. A drop cap's letter joins the
// first word it belongs to. A note's call becomes "[n]" and its text waits
// for the next heading, page or section break, or the end.
class DocumentReader : public XmlHandler {
public:
    enum class Mode { Body, Notes };

    DocumentReader(Mode mode, const Styles& styles, const DocxNumbering& numbering, NoteTexts& notes,
                   TextBudget& budget)
        : mode_(mode), styles_(styles), lists_(numbering), notes_(notes), budget_(budget) {}

    void start(std::string_view name, const char* const* attributes) override {
        if (name == "p") {
            if (open_ == paragraphs_.size()) paragraphs_.emplace_back();
            Paragraph& p = paragraphs_[open_++];
            p = Paragraph{};
            p.base = styles_.paragraph({});
            return;
        }
        if (name == "pPr") {
            ++properties_depth_;
            return;
        }
        if (name == "del" || name == "moveFrom" || name == "Fallback") {
            ++suppressed_;
            return;
        }
        // A tracked change of formatting holds the formatting as it was.
        if (name == "rPrChange" || name == "pPrChange") {
            ++changes_;
            return;
        }
        if (changes_ > 0) return;
        if (properties_depth_ > 0) {
            paragraph_property(name, attributes);
            return;
        }
        if (name == "r") {
            run_ = Run{};
        } else if (name == "rPr") {
            in_run_properties_ = true;
        } else if (in_run_properties_) {
            run_property(name, attributes);
        } else if (name == "footnote" || name == "endnote") {
            if (mode_ == Mode::Notes) start_note(attributes);
        } else if (name == "tbl") {
            tables_.emplace_back();
        } else if (name == "tc") {
            if (!tables_.empty()) tables_.back().cell.clear();
        } else if (suppressed_ == 0 && !run_.hidden) {
            content(name, attributes);
        }
    }

    void end(std::string_view name) override {
        if (name == "p") {
            end_paragraph();
        } else if (name == "pPr") {
            if (properties_depth_ > 0 && --properties_depth_ == 0) number_paragraph();
        } else if (name == "del" || name == "moveFrom" || name == "Fallback") {
            if (suppressed_ > 0) --suppressed_;
        } else if (name == "rPrChange" || name == "pPrChange") {
            if (changes_ > 0) --changes_;
        } else if (changes_ > 0) {
            return;
        } else if (name == "t") {
            taking_ = false;
        } else if (name == "rPr") {
            in_run_properties_ = false;
        } else if (name == "tc") {
            if (!tables_.empty()) end_cell();
        } else if (name == "tr") {
            if (!tables_.empty()) end_row();
        } else if (name == "tbl") {
            if (!tables_.empty()) end_table();
        } else if (name == "footnote" || name == "endnote") {
            if (mode_ == Mode::Notes) end_note(name);
        }
    }

    void text(std::string_view data) override {
        if (!taking_ || open_ == 0) return;
        Paragraph& p = paragraphs_[open_ - 1];
        p.text.set_style(style_of(p));
        p.text.append(data);
        // One endless paragraph is stopped as it grows, not at its end.
        if (budget_.bytes + p.text.size() > kMaxImportTextBytes) stop({XmlFailure::Kind::Limit, too_much_text_text()});
    }

    // The title a paragraph in the Title style gives, or empty.
    const std::string& title() const { return title_; }

    // The text once the walk has ended.
    std::string finish() {
        flush_drop_cap();
        flush_notes();
        return squeeze_blank_lines(trim(out_));
    }

private:
    struct Run {
        RunProperties direct;
        RunProperties character;
        bool hidden = false;
    };

    struct Paragraph {
        StyledText text;
        int level = 0;
        bool title = false;  // in the Title style
        RunProperties base;
        bool drop_cap = false;
        bool break_before = false;  // a page break before its text
        bool break_after = false;   // a page or section break after it
        // A horizontal rule: a border above or below, a horizontal-line
        // style, or a drawn rule. Without text it is a scene break.
        bool rule = false;
        // The list it is numbered in and its level there (numPr; list "0"
        // for none), where given over its style's.
        std::string style;
        std::optional<std::string> list;
        std::optional<int> list_level;
    };

    struct Table {
        std::vector<std::string> lines;
        std::vector<std::string> cells;
        std::string cell;
    };

    void paragraph_property(std::string_view name, const char* const* attributes) {
        if (open_ == 0) return;
        Paragraph& p = paragraphs_[open_ - 1];
        if (name == "pStyle") {
            if (suppressed_ > 0) return;
            const auto value = xml_attribute(attributes, "val").value_or("");
            p.level = docx_heading_level(value);
            p.title = p.level == 1 && to_lower_full(value) == "title";
            p.base = styles_.paragraph(value);
            p.rule = p.rule || is_rule_style(value);
            p.style = std::string(value);
        } else if (name == "numId") {
            p.list = std::string(xml_attribute(attributes, "val").value_or(""));
        } else if (name == "ilvl") {
            p.list_level = list_level_of(attributes);
        } else if (name == "framePr") {
            const auto drop = xml_attribute(attributes, "dropCap");
            p.drop_cap = drop && (*drop == "drop" || *drop == "margin");
        } else if (name == "pageBreakBefore") {
            p.break_before = xml_switch_on(attributes);
        } else if (name == "sectPr") {
            p.break_after = true;
        } else if (name == "top" || name == "bottom") {
            // Inside the paragraph's borders (pBdr), the only place these stand in its properties.
            const auto style = xml_attribute(attributes, "val").value_or("none");
            p.rule = p.rule || (style != "none" && style != "nil");
        }
    }

    // A numbered paragraph's number leads its text as the document shows it.
    void number_paragraph() {
        if (open_ == 0 || changes_ > 0 || suppressed_ > 0) return;
        Paragraph& p = paragraphs_[open_ - 1];
        const auto [style_list, style_level] = styles_.list(p.style);
        const std::string list = p.list.value_or(style_list);
        if (list.empty() || list == "0") return;
        const std::string label = lists_.next(list, p.list_level.value_or(style_level));
        if (label.empty()) return;
        p.text.append_plain(label);
        p.text.append_plain(" ");
    }

    // "HorizontalLine" (LibreOffice), "Horizontal Line".
    static bool is_rule_style(std::string_view id) {
        std::string squeezed;
        for (const char c : lower_ascii(id)) {
            if (c != ' ' && c != '_' && c != '-') squeezed.push_back(c);
        }
        return squeezed == "horizontalline" || squeezed == "horizontalrule";
    }

    void run_property(std::string_view name, const char* const* attributes) {
        if (name == "b") {
            run_.direct.bold = xml_switch_on(attributes);
        } else if (name == "i") {
            run_.direct.italic = xml_switch_on(attributes);
        } else if (name == "rStyle") {
            run_.character = styles_.character(xml_attribute(attributes, "val").value_or(""));
        } else if (name == "vanish") {
            run_.hidden = xml_switch_on(attributes);
        }
    }

    // An element inside a run that gives text.
    void content(std::string_view name, const char* const* attributes) {
        if (name == "t") {
            taking_ = true;
            return;
        }
        if (open_ == 0) return;
        Paragraph& p = paragraphs_[open_ - 1];
        if (name == "br") {
            if (xml_attribute(attributes, "type") == "page") {
                (p.text.paragraph_blank() ? p.break_before : p.break_after) = true;
                if (p.text.paragraph_blank()) return;
            }
            p.text.line_break();
        } else if (name == "rect") {
            // A rule drawn the old way (VML), as Word and pandoc write "* * *".
            const auto hr = xml_attribute(attributes, "hr");
            p.rule = p.rule || hr == "t" || hr == "true";
        } else if (name == "cr") {
            p.text.line_break();
        } else if (name == "tab" || name == "ptab") {
            p.text.append(U'\t');
        } else if (name == "noBreakHyphen") {
            p.text.set_style(style_of(p));
            p.text.append(U'-');
        } else if ((name == "footnoteReference" || name == "endnoteReference") && mode_ == Mode::Body) {
            call_note(p, name.substr(0, name.size() - 9), attributes);
        }
    }

    // Bold and italic of the current run: its own, else its character style
    // and its paragraph's style, which switch each other off when both are
    // on, as Word's toggling properties do. Headings carry no markers.
    TextStyle style_of(const Paragraph& p) const {
        if (p.level > 0) return {};
        const auto pick = [](std::optional<bool> direct, std::optional<bool> character, std::optional<bool> base) {
            if (direct) return *direct;
            if (character && base) return *character != *base;
            return character.value_or(base.value_or(false));
        };
        return {pick(run_.direct.bold, run_.character.bold, p.base.bold),
                pick(run_.direct.italic, run_.character.italic, p.base.italic)};
    }

    void end_paragraph() {
        if (open_ == 0) return;
        Paragraph& p = paragraphs_[--open_];
        std::string text(trim(p.text.take()));
        if (mode_ == Mode::Notes) {
            if (note_ && !text.empty()) {
                if (!note_->empty()) note_->append("\n\n");
                *note_ += text;
                count(1, text.size());
            }
            return;
        }
        if (!tables_.empty()) {
            add_line(tables_.back().cell, text);
            return;
        }
        if (p.drop_cap) {
            drop_cap_ += text;
            drop_cap_joins_ = true;
            return;
        }
        if (p.level > 0 || p.break_before) flush_notes();
        // The document's title: its first paragraph in the Title style, on
        // the title page, before any heading.
        if (p.title && title_.empty() && !heading_seen_) title_ = trim(strip_style_markers(text));
        heading_seen_ = heading_seen_ || (p.level > 0 && !p.title);
        if (text.empty() && p.rule && p.level == 0) text = "* * *";
        if (!text.empty()) write(std::move(text), p.level);
        if (p.break_after) flush_notes();
    }

    static void add_line(std::string& block, std::string_view line) {
        if (line.empty()) return;
        if (!block.empty()) block += '\n';
        block += line;
    }

    void end_cell() {
        Table& table = tables_.back();
        if (!table.cell.empty()) table.cells.push_back(std::move(table.cell));
        table.cell.clear();
    }

    void end_row() {
        Table& table = tables_.back();
        std::string line;
        for (const auto& cell : table.cells) {
            if (!line.empty()) line += '\t';
            line += cell;
        }
        table.cells.clear();
        if (!line.empty()) table.lines.push_back(std::move(line));
    }

    void end_table() {
        std::string text;
        for (const auto& line : tables_.back().lines) add_line(text, line);
        tables_.pop_back();
        if (!tables_.empty()) {
            add_line(tables_.back().cell, text);
        } else if (mode_ == Mode::Notes) {
            if (note_ && !text.empty()) add_line(*note_, text);
        } else if (is_lone_letter(text)) {
            // A letter boxed on its own is a drop cap when a word goes on after it.
            drop_cap_ += text;
        } else if (!text.empty()) {
            write(std::move(text), 0);
        }
    }

    void write(std::string text, int level) {
        if (!drop_cap_.empty()) {
            if (drop_cap_joins_ || starts_lower_case(text)) {
                text = drop_cap_ + text;
            } else {
                write_paragraph(drop_cap_, 0);
            }
            drop_cap_.clear();
            drop_cap_joins_ = false;
        }
        write_paragraph(text, level);
    }

    void write_paragraph(std::string_view text, int level) {
        append_paragraph(text, level);
        count(1, text.size() + 2);
    }

    void append_paragraph(std::string_view text, int level) {
        if (level > 0) {
            out_.append(static_cast<std::size_t>(level), '#');
            out_ += ' ';
        }
        out_ += text;
        out_ += "\n\n";
    }

    void flush_drop_cap() {
        if (drop_cap_.empty()) return;
        write_paragraph(drop_cap_, 0);
        drop_cap_.clear();
    }

    void count(std::uint64_t paragraphs, std::uint64_t bytes) {
        budget_.paragraphs += paragraphs;
        budget_.bytes += bytes;
        if (budget_.paragraphs > kMaxParagraphs) {
            stop({XmlFailure::Kind::Limit, too_many_paragraphs_text()});
        } else if (budget_.bytes > kMaxImportTextBytes) {
            stop({XmlFailure::Kind::Limit, too_much_text_text()});
        }
    }

    // ---- notes ----

    void call_note(Paragraph& p, std::string_view kind, const char* const* attributes) {
        const auto id = xml_attribute(attributes, "id");
        if (!id) return;
        const auto& texts = notes_.of(kind);
        const auto found = texts.find(std::string(*id));
        if (found == texts.end()) return;
        ++note_number_;
        if (!p.text.ends_in_space()) p.text.append(U' ');
        p.text.append_plain(fmt::format("[{}]", note_number_));
        waiting_notes_.push_back(fmt::format("[{}] {}", note_number_, found->second));
        // Counted when called: one note called again and again must not
        // pile up copies before the next place where notes are written.
        count(1, waiting_notes_.back().size() + 2);
    }

    void flush_notes() {
        for (const auto& note : waiting_notes_) append_paragraph(note, 0);
        waiting_notes_.clear();
    }

    void start_note(const char* const* attributes) {
        note_ = nullptr;
        const auto type = xml_attribute(attributes, "type");
        const auto id = xml_attribute(attributes, "id");
        // Separators and continuation marks are page furniture, not notes.
        if (!id || (type && *type != "normal")) return;
        note_id_ = std::string(*id);
        note_text_.clear();
        note_ = &note_text_;
    }

    void end_note(std::string_view kind) {
        if (note_ && !note_text_.empty()) notes_.of(kind)[note_id_] = std::move(note_text_);
        note_ = nullptr;
        note_text_.clear();
    }

    Mode mode_;
    const Styles& styles_;
    DocxListCounters lists_;
    NoteTexts& notes_;
    TextBudget& budget_;
    std::string out_;
    std::string title_;
    bool heading_seen_ = false;
    std::vector<Paragraph> paragraphs_;  // the open ones first: a text box's paragraph sits inside another
    std::size_t open_ = 0;
    std::vector<Table> tables_;
    Run run_;
    int properties_depth_ = 0;
    int suppressed_ = 0;
    int changes_ = 0;
    bool in_run_properties_ = false;
    bool taking_ = false;
    std::string drop_cap_;
    bool drop_cap_joins_ = false;
    int note_number_ = 0;
    std::vector<std::string> waiting_notes_;
    std::string note_id_;
    std::string note_text_;
    std::string* note_ = nullptr;
};

// ---- the package ----

std::string failure_text(const XmlFailure& failure) {
    switch (failure.kind) {
        case XmlFailure::Kind::Encoding:
        case XmlFailure::Kind::Read:
        case XmlFailure::Kind::Limit: return fmt::format("Failed to read document.xml: {}", failure.text);
        case XmlFailure::Kind::Syntax: return fmt::format("Failed to parse DOCX content: {}", failure.text);
        case XmlFailure::Kind::Cancelled: return failure.text;
    }
    return failure.text;
}

// A part whose failure can be passed over: it only adds formatting.
bool only_damaged(const XmlFailure& failure) {
    return failure.kind != XmlFailure::Kind::Limit && failure.kind != XmlFailure::Kind::Cancelled;
}

class Package {
public:
    explicit Package(zip::ZipReader archive) : archive_(std::move(archive)) {
        const std::uint64_t count = archive_.entry_count();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (auto entry = archive_.entry(i)) entries_.emplace(entry->name, i);
        }
    }

    bool has(const std::string& name) const { return entries_.contains(name); }

    // Walks a member through `handler`; why it could not.
    std::optional<XmlFailure> walk(const std::string& name, XmlHandler& handler, XmlBudget& budget) const {
        const auto found = entries_.find(name);
        if (found == entries_.end()) return XmlFailure{XmlFailure::Kind::Read, name + " is missing"};
        XmlStream stream(handler, budget);
        std::uint64_t size = 0;
        // Fed as it inflates: a member that inflates without end (a zip
        // bomb) is stopped at the limit instead of filling memory.
        auto read = archive_.read(found->second, [&](std::string_view chunk) -> Result<void> {
            size += chunk.size();
            if (size > kMaxDocxXmlBytes) {
                return fail(AppError::io(
                    fmt::format("the document text is larger than the {} MiB import limit", kMaxDocxXmlBytes >> 20)));
            }
            if (!stream.feed(chunk, false)) return fail(AppError::io("stopped"));
            return {};
        });
        if (stream.failure()) return stream.failure();
        if (!read) return XmlFailure{XmlFailure::Kind::Read, read.error().text()};
        if (!stream.feed({}, true)) return stream.failure();
        return std::nullopt;
    }

    // The targets of a part's relationships of the wanted types, as member
    // names; empty where there is none.
    std::vector<std::string> related(const std::string& part, std::vector<std::string_view> types,
                                     XmlBudget& budget) const {
        const auto slash = part.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
        const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
        const std::string rels = part.empty() ? "_rels/.rels" : folder + "_rels/" + file + ".rels";
        RelationshipsReader reader(types);
        std::vector<std::string> names(types.size());
        // A damaged relationships file leaves the usual names to be tried.
        if (!has(rels) || walk(rels, reader, budget)) return names;
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (!reader.target(i).empty()) names[i] = resolve_target(folder, reader.target(i));
        }
        return names;
    }

private:
    zip::ZipReader archive_;
    std::unordered_map<std::string, std::uint64_t> entries_;
};

// A part that only adds formatting (styles, list numbers) into `into`: a
// damaged one leaves it empty; why the read must end.
template <typename Reader, typename Data>
std::optional<std::string> read_formatting(const Package& package, const std::string& part, Data& into,
                                           XmlBudget& budget) {
    if (part.empty() || !package.has(part)) return std::nullopt;
    Reader reader(into);
    const auto failed = package.walk(part, reader, budget);
    if (!failed) return std::nullopt;
    into = Data{};
    if (only_damaged(*failed)) return std::nullopt;
    return failure_text(*failed);
}

ReadResult read_package(Package& package, const ReadControl& control) {
    XmlBudget budget{control};
    // The main part is the one the package's relationships name; older or
    // hand-made packages are looked for at the usual place.
    std::string main = package.related("", {"/officeDocument"}, budget)[0];
    if (main.empty() || !package.has(main)) main = "word/document.xml";
    if (!package.has(main)) return std::unexpected("Invalid DOCX file (missing word/document.xml)");

    const auto parts = package.related(main, {"/styles", "/numbering", "/footnotes", "/endnotes"}, budget);
    Styles styles;
    if (auto failed = read_formatting<StylesReader>(package, parts[0], styles, budget)) return std::unexpected(*failed);
    DocxNumbering numbering;
    if (auto failed = read_formatting<DocxNumberingReader>(package, parts[1], numbering, budget)) {
        return std::unexpected(*failed);
    }
    NoteTexts notes;
    TextBudget text_budget;
    for (std::size_t i = 2; i < parts.size(); ++i) {
        if (parts[i].empty() || !package.has(parts[i])) continue;
        DocumentReader reader(DocumentReader::Mode::Notes, styles, numbering, notes, text_budget);
        if (auto failed = package.walk(parts[i], reader, budget)) return std::unexpected(failure_text(*failed));
    }
    DocumentReader reader(DocumentReader::Mode::Body, styles, numbering, notes, text_budget);
    if (auto failed = package.walk(main, reader, budget)) return std::unexpected(failure_text(*failed));
    std::string text = reader.finish();
    // The document's title leads the text, as an e-book's header names its
    // title: the Title paragraph of its title page, else the title the writer
    // set in its properties (damaged properties name none).
    std::string title = reader.title();
    const std::string core = package.related("", {"/core-properties"}, budget)[0];
    if (title.empty() && !core.empty() && package.has(core)) {
        CoreTitleReader title_reader;
        if (!package.walk(core, title_reader, budget)) title = title_reader.title();
    }
    if (!title.empty()) text = "Title: " + title + (text.empty() ? "" : "\n\n") + text;
    return text;
}

}  // namespace

int docx_heading_level(std::string_view style_value) {
    const std::string value = lower_ascii(style_value);
    if (value == "title") return 1;
    if (!value.starts_with("heading")) return 0;
    const auto rest = trim(std::string_view(value).substr(7));
    if (rest == "1") return 1;
    if (rest == "2") return 2;
    if (rest == "3") return 3;
    return 0;
}

ReadResult docx_xml_to_text(std::string_view xml) {
    const ReadControl control;
    XmlBudget budget{control};
    const Styles styles;
    const DocxNumbering numbering;
    NoteTexts notes;
    TextBudget text_budget;
    DocumentReader reader(DocumentReader::Mode::Body, styles, numbering, notes, text_budget);
    XmlStream stream(reader, budget);
    if (!stream.feed(xml, true)) return std::unexpected(failure_text(*stream.failure()));
    return reader.finish();
}

ReadResult read_docx_document(const std::filesystem::path& path, const ReadControl& control) {
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            return std::unexpected(fmt::format("Failed to open DOCX file: {}",
                                               std::make_error_code(static_cast<std::errc>(errno)).message()));
        }
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(fmt::format("Failed to open DOCX file: {}", ec.message()));
    if (size > kMaxDocxFileBytes) {
        return std::unexpected(fmt::format("Failed to open DOCX file: the file is larger than the {} MiB import limit",
                                           kMaxDocxFileBytes >> 20));
    }
    auto archive = zip::ZipReader::open(path);
    if (!archive) return std::unexpected(fmt::format("Failed to read DOCX archive: {}", archive.error().text()));
    if (archive->entry_count() > kMaxDocxEntries) {
        return std::unexpected(fmt::format("Failed to read DOCX archive: more than {} entries", kMaxDocxEntries));
    }
    Package package(std::move(*archive));
    return read_package(package, control);
}

}  // namespace tolvan::importer
