#pragma once
// The numbers of a Word document's numbered paragraphs (word/numbering.xml),
// rendered as the document shows them: "II." for the second paragraph of a
// list whose level reads "%1." in upper roman.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "import/xml_stream.hpp"

namespace tolvan::importer {

inline constexpr int kDocxListLevels = 9;

struct DocxListLevel {
    std::string format = "decimal";  // numFmt
    std::string text;                // lvlText: "%1." names level 1's number
    std::int64_t start = 1;
    bool defined = false;
};

struct DocxList {
    std::string abstract_id;
    // A list's own levels over those of its abstract definition.
    std::array<std::optional<DocxListLevel>, kDocxListLevels> levels;
    std::array<std::optional<std::int64_t>, kDocxListLevels> starts;
};

struct DocxNumbering {
    std::unordered_map<std::string, std::array<DocxListLevel, kDocxListLevels>> abstracts;
    std::unordered_map<std::string, DocxList> lists;

    // The level a paragraph of list `num_id` at `level` shows; null for none.
    const DocxListLevel* level(const std::string& num_id, int level) const;
    std::int64_t start(const std::string& num_id, int level) const;
};

// word/numbering.xml into `numbering`.
class DocxNumberingReader : public XmlHandler {
public:
    explicit DocxNumberingReader(DocxNumbering& numbering) : numbering_(numbering) {}
    void start(std::string_view name, const char* const* attributes) override;
    void end(std::string_view name) override;
    void text(std::string_view) override {}

private:
    DocxNumbering& numbering_;
    std::array<DocxListLevel, kDocxListLevels>* abstract_ = nullptr;
    DocxList* list_ = nullptr;
    DocxListLevel* level_ = nullptr;
    int override_ = -1;  // the level of the open lvlOverride
};

// The counters of one walk through the paragraphs: each paragraph of a list
// counts on at its level and starts the levels below it again.
class DocxListCounters {
public:
    explicit DocxListCounters(const DocxNumbering& numbering) : numbering_(numbering) {}
    // The label of the next paragraph of list `num_id` at `level`; empty for
    // a bullet, an unknown list or level.
    std::string next(const std::string& num_id, int level);

private:
    const DocxNumbering& numbering_;
    std::unordered_map<std::string, std::array<std::optional<std::int64_t>, kDocxListLevels>> counters_;
};

// A number in a list format: "decimal", "upperRoman", "lowerLetter", …
std::string docx_list_number(std::int64_t value, std::string_view format);

}  // namespace tolvan::importer
