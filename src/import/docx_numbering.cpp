/*
 * Reads the list definitions of a Word document and produces the label of each numbered paragraph.
 * The reader is fed the start and end of XML elements and fills the numbering with abstract
 * definitions and the lists that refer to them. Lookups then prefer a list's own override to its
 * abstract definition. The counters use these lookups and keep the running numbers per list, so
 * labels must be asked for in document order.
 */
#include "import/docx_numbering.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

namespace tolvan::importer {

namespace {

// Lists a document defines beyond this are read as unnumbered: Word files hold a few dozen.
constexpr std::size_t kMaxListDefinitions = 10'000;
// A level's text beyond this is no label but a hostile file.
constexpr std::size_t kMaxListLevelText = 256;
// Starts beyond this are taken as this: the counters never overflow and a
// number never grows long.
constexpr std::int64_t kMaxListStart = 1'000'000'000;
// Letters repeat ("AA" after "Z"); past this a letter label is as long as a word.
constexpr std::int64_t kMaxListLetterNumber = 26 * 8;
// 3999 is MMMCMXCIX, the largest number the digits below write in the usual form; larger ones are
// written in decimal.
constexpr std::int64_t kMaxListRomanNumber = 3999;

// Nothing is returned when the attribute is missing or is not wholly a number, such as "12x".
// Numbers are clamped, so "-5" gives 0.
std::optional<std::int64_t> list_number_attribute(const char* const* attributes) {
    const auto text = xml_attribute(attributes, "val");
    if (!text) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // from_chars leaves the value untouched when it overflows, so the sign of the text decides
    // which end of the range is meant.
    if (error == std::errc::result_out_of_range) return text->starts_with('-') ? 0 : kMaxListStart;
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return std::clamp<std::int64_t>(value, 0, kMaxListStart);
}

// A level outside the range is refused, not clamped, because callers use the result as an array
// index.
std::optional<int> list_level_attribute(const char* const* attributes, std::string_view attribute) {
    const auto text = xml_attribute(attributes, attribute);
    if (!text) return std::nullopt;
    int value = -1;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size() || value < 0 || value >= kDocxListLevels) {
        return std::nullopt;
    }
    return value;
}

// Takes the largest worth that still fits, again and again. The subtractive pairs stand in the
// table in falling order, so 1994 gives M, CM, XC, IV. Zero would give an empty text; the caller
// passes only 1 to 3999.
std::string list_roman(std::int64_t value, bool upper) {
    static constexpr std::array<std::pair<int, std::string_view>, 13> kDigits{{{1000, "M"},
                                                                               {900, "CM"},
                                                                               {500, "D"},
                                                                               {400, "CD"},
                                                                               {100, "C"},
                                                                               {90, "XC"},
                                                                               {50, "L"},
                                                                               {40, "XL"},
                                                                               {10, "X"},
                                                                               {9, "IX"},
                                                                               {5, "V"},
                                                                               {4, "IV"},
                                                                               {1, "I"}}};
    std::string out;
    for (const auto& [worth, digits] : kDigits) {
        for (; value >= worth; value -= worth) out += digits;
    }
    if (!upper) {
        for (char& c : out) c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace

// Unknown formats, and numbers outside the range of their format, fall back to decimal, so a
// counted item still shows its number.
std::string docx_list_number(std::int64_t value, std::string_view format) {
    if (format == "none") return "";
    if ((format == "upperRoman" || format == "lowerRoman") && value >= 1 && value <= kMaxListRomanNumber) {
        return list_roman(value, format == "upperRoman");
    }
    if ((format == "upperLetter" || format == "lowerLetter") && value >= 1 && value <= kMaxListLetterNumber) {
        // The remainder picks the letter and the quotient its repeats: 28 gives (27 % 26) = 1,
        // "B", and 27 / 26 + 1 = 2, so "BB".
        const char letter = static_cast<char>((format == "upperLetter" ? 'A' : 'a') + (value - 1) % 26);
        return std::string(static_cast<std::size_t>((value - 1) / 26 + 1), letter);
    }
    return std::to_string(value);
}

// The returned pointer refers to data inside this object, so it must not be kept across changes to
// the lists. It is null for an unknown list, an undefined level or a level out of range.
const DocxListLevel* DocxNumbering::level(const std::string& num_id, int level) const {
    if (level < 0 || level >= kDocxListLevels) return nullptr;
    const auto list = lists.find(num_id);
    if (list == lists.end()) return nullptr;
    const auto& own = list->second.levels[static_cast<std::size_t>(level)];
    if (own && own->defined) return &*own;
    const auto abstract = abstracts.find(list->second.abstract_id);
    if (abstract == abstracts.end()) return nullptr;
    const auto& found = abstract->second[static_cast<std::size_t>(level)];
    return found.defined ? &found : nullptr;
}

// The level must already be in range, since it indexes the start overrides before any check. A
// start override wins over the start of the level, and 1 is used when neither exists.
std::int64_t DocxNumbering::start(const std::string& num_id, int level) const {
    const auto list = lists.find(num_id);
    if (list != lists.end()) {
        if (const auto& start = list->second.starts[static_cast<std::size_t>(level)]) return *start;
    }
    const DocxListLevel* found = this->level(num_id, level);
    return found ? found->start : 1;
}

// The element's place is known only from the pointers set by its parents: a level's properties go
// to whatever level_ points at, and are ignored while it is null.
void DocxNumberingReader::start(std::string_view name, const char* const* attributes) {
    if (name == "abstractNum") {
        // Cleared first, so that a definition without an id or past the limit does not write into
        // the previous one.
        abstract_ = nullptr;
        const auto id = xml_attribute(attributes, "abstractNumId");
        if (id && numbering_.abstracts.size() < kMaxListDefinitions)
            abstract_ = &numbering_.abstracts[std::string(*id)];
    } else if (name == "num") {
        list_ = nullptr;
        const auto id = xml_attribute(attributes, "numId");
        if (id && numbering_.lists.size() < kMaxListDefinitions) list_ = &numbering_.lists[std::string(*id)];
    } else if (name == "abstractNumId") {
        if (list_) list_->abstract_id = std::string(xml_attribute(attributes, "val").value_or(""));
    } else if (name == "lvlOverride") {
        // -1 means that no valid override is open; the start and level elements inside check for
        // it.
        override_ = list_ ? list_level_attribute(attributes, "ilvl").value_or(-1) : -1;
    } else if (name == "startOverride") {
        if (list_ && override_ >= 0)
            list_->starts[static_cast<std::size_t>(override_)] = list_number_attribute(attributes);
    } else if (name == "lvl") {
        level_ = nullptr;
        const auto index = list_level_attribute(attributes, "ilvl");
        if (!index) return;
        const auto at = static_cast<std::size_t>(*index);
        // Inside a list, a level counts only when it matches the override around it. Outside one,
        // it belongs to the open abstract definition.
        if (list_ && override_ == *index) {
            level_ = &list_->levels[at].emplace();
        } else if (abstract_ && !list_) {
            level_ = &(*abstract_)[at];
        }
        // Starts again from the defaults, so nothing of an earlier definition of the same level
        // remains, and marks the level as defined so that lookups accept it.
        if (level_) *level_ = DocxListLevel{.defined = true};
    } else if (level_ && name == "start") {
        level_->start = list_number_attribute(attributes).value_or(1);
    } else if (level_ && name == "numFmt") {
        level_->format = std::string(xml_attribute(attributes, "val").value_or("decimal"));
    } else if (level_ && name == "lvlText") {
        const auto text = xml_attribute(attributes, "val").value_or("");
        level_->text = std::string(text.substr(0, std::min(text.size(), kMaxListLevelText)));
    }
}

// Closing an element drops its target, so that later elements outside it cannot change it.
void DocxNumberingReader::end(std::string_view name) {
    if (name == "abstractNum") {
        abstract_ = nullptr;
    } else if (name == "num") {
        list_ = nullptr;
    } else if (name == "lvlOverride") {
        override_ = -1;
    } else if (name == "lvl") {
        level_ = nullptr;
    }
}

// Advances the count, so call it exactly once per numbered paragraph. With texts "%1." and
// "%1.%2", levels 0, 1, 1, 0, 1 give "1.", "1.1", "1.2", "2.", "2.1".
std::string DocxListCounters::next(const std::string& num_id, int level) {
    const DocxListLevel* shown = numbering_.level(num_id, level);
    // Bullets and undefined levels return before the counters are touched, so they neither count
    // nor restart deeper levels.
    if (!shown || shown->format == "bullet") return "";
    auto& counters = counters_[num_id];
    auto& counter = counters[static_cast<std::size_t>(level)];
    // The first item shows the start value itself; only later ones add 1.
    counter = counter ? *counter + 1 : numbering_.start(num_id, level);
    // Deeper levels begin again under the new item; without this the last label in the example
    // above would be "2.3".
    for (int below = level + 1; below < kDocxListLevels; ++below) counters[static_cast<std::size_t>(below)].reset();
    // "%2" names the number of level 2 as that level writes it.
    std::string label;
    const std::string_view text = shown->text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A percent sign without a digit from 1 to 9 after it is kept as plain text.
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const int named = text[i + 1] - '1';
            const DocxListLevel* of = numbering_.level(num_id, named);
            const auto& value = counters[static_cast<std::size_t>(named)];
            // A level that has not counted yet shows its start value, which is not stored, so its
            // own first item still gets that number.
            label += docx_list_number(value ? *value : numbering_.start(num_id, named), of ? of->format : "decimal");
            ++i;
        } else {
            label += text[i];
        }
    }
    return label;
}

}  // namespace tolvan::importer
