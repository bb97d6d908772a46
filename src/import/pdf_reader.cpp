#include <fmt/format.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "import/pdf_text.hpp"
#include "import/source_readers.hpp"
#include "import/text_util.hpp"

namespace tolvan::importer {

namespace {

std::optional<std::uint64_t> page_number_value(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool is_page_number(std::string_view text, std::size_t page_count) {
    const auto n = page_number_value(text);
    return n && *n >= 1 && *n <= page_count;
}

bool is_bold(const PdfSpan& s) { return s.weight > 599; }

bool is_italic_font(std::string_view font_name) {
    std::string name;
    for (const char c : font_name) name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return name.find("italic") != std::string::npos || name.find("oblique") != std::string::npos;
}

// Whether spans are italic; runs of spans in one font ask about its name once.
class ItalicFonts {
public:
    bool operator()(const PdfSpan& s) {
        if (s.italic) return true;
        if (!known_ || s.font_name != name_) {
            name_ = s.font_name;
            italic_ = is_italic_font(name_);
            known_ = true;
        }
        return italic_;
    }

private:
    std::string name_;
    bool italic_ = false;
    bool known_ = false;
};

struct Line {
    double y = 0;
    std::vector<const PdfSpan*> spans;
};

// The larger of two sizes; a size that is not a number gives way to the other.
double larger(double a, double b) { return std::fmax(a, b); }

std::vector<Line> group_lines(const std::vector<const PdfSpan*>& spans) {
    std::vector<Line> lines;
    for (const auto* span : spans) {
        if (!lines.empty()) {
            Line& line = lines.back();
            const double size = larger(span->font_size, line.spans.back()->font_size);
            if (std::fabs(span->y - line.y) <= 0.5 * size) {
                line.spans.push_back(span);
                continue;
            }
        }
        lines.push_back(Line{span->y, {span}});
    }
    return lines;
}

std::string page_text(const PdfPageContent& page, std::size_t page_count) {
    if (!page.spans) {
        if (page.plain_text) return std::string(trim(*page.plain_text));
        return {};
    }
    const std::vector<const PdfSpan*> kept = keep_content_spans(*page.spans);
    if (kept.empty()) return {};
    std::string text;
    const Line* previous = nullptr;
    double previous_size = 0;
    ItalicFonts is_italic;
    std::string joined;
    const auto lines = group_lines(kept);
    for (const auto& line : lines) {
        joined.clear();
        for (const auto* span : line.spans) joined += trim(span->text);
        if (is_page_number(joined, page_count)) continue;
        double largest = 0;
        for (const auto* span : line.spans) largest = larger(largest, span->font_size);
        if (previous) {
            const double gap = std::fabs(line.y - (previous->y + previous_size));
            text += gap > 0.8 * previous_size ? "\n\n" : "\n";
        }
        for (std::size_t i = 0; i < line.spans.size(); ++i) {
            const PdfSpan& s = *line.spans[i];
            const std::string_view t = trim_end(s.text);
            if (i > 0 && (text.empty() || (!text.ends_with(' ') && !text.ends_with('\n')))) {
                const PdfSpan& p = *line.spans[i - 1];
                if (s.x - (p.x + p.width) > 0.1 * s.font_size) text += ' ';
            }
            const bool bold = is_bold(s);
            const bool italic = is_italic(s);
            if (bold) text += "{{b}}";
            if (italic) text += "{{i}}";
            text += t;
            if (italic) text += "{{/i}}";
            if (bold) text += "{{/b}}";
        }
        previous = &line;
        previous_size = largest;
    }
    return std::string(trim(text));
}

bool ends_sentence_mark(std::string_view text) {
    for (const std::string_view mark : {".", "!", "?", "\"", "'", ")", "\u201D", "\u2019"}) {
        if (text.ends_with(mark)) return true;
    }
    return false;
}

// Page numbers that survived the page layout: alone on a line at a page's
// edge, or glued to the end of a sentence.
std::string drop_page_numbers(const std::string& text, std::size_t page_count) {
    const auto lines = split_lines(text);
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (is_page_number(trim(line), page_count)) {
            const bool edge = i == 0 || i + 1 == lines.size() || is_blank(lines[i - 1]) || is_blank(lines[i + 1]);
            if (edge) continue;
        } else if (const auto space = line.rfind(' '); space != std::string_view::npos) {
            const std::string_view after = trim(line.substr(space + 1));
            const std::string_view before = trim_end(line.substr(0, space));
            if (is_page_number(after, page_count) && ends_sentence_mark(before)) line = before;
        }
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

// The letters of a line near the top or bottom edge, lower-cased, spaces
// left out, and each number written as its distance from the page's index:
// a page number moves with the page, so "12 The House" on one page and
// "14 The House" two pages on give one key, while "Chapter 1" and
// "Chapter 2" stay apart. Empty when the line has no letters.
std::string running_key(const std::vector<PdfSpan>& spans, const std::vector<std::size_t>& members, std::size_t page) {
    std::string key;
    bool letters = false;
    for (const auto m : members) {
        const std::string& text = spans[m].text;
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (c >= '0' && c <= '9') {
                std::size_t end = i;
                while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
                if (end - i <= 9) {
                    const long long number = std::stoll(text.substr(i, end - i));
                    key += fmt::format("#{}#", number - static_cast<long long>(page));
                } else {
                    key.append(text, i, end - i);
                }
                i = end;
                continue;
            }
            ++i;
            if (c == ' ' || c == '\t') continue;
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
                letters = true;
            }
            key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        }
    }
    return letters ? key : std::string();
}

// Running heads and feet of a document that does not mark its artifacts: a
// line near the top or bottom edge whose key repeats on three pages or more.
void mark_running_lines(std::vector<std::vector<PdfSpan>>& pages, const std::vector<double>& heights) {
    std::map<std::pair<int, std::string>, std::set<std::size_t>> seen;
    std::vector<std::tuple<std::pair<int, std::string>, std::size_t, std::vector<std::size_t>>> candidates;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& spans = pages[p];
        const double height = heights[p];
        if (!(height > 0)) continue;
        std::size_t i = 0;
        while (i < spans.size()) {
            std::vector<std::size_t> members{i};
            std::size_t j = i + 1;
            while (j < spans.size() &&
                   std::fabs(spans[j].y - spans[i].y) <= 0.5 * larger(spans[j].font_size, spans[j - 1].font_size)) {
                members.push_back(j++);
            }
            const double y = spans[i].y;
            const int band = y < 0.1 * height ? 1 : (y > 0.9 * height ? 2 : 0);
            if (band != 0) {
                if (std::string key = running_key(spans, members, p); !key.empty()) {
                    seen[{band, key}].insert(p);
                    candidates.emplace_back(std::pair<int, std::string>{band, std::move(key)}, p, members);
                }
            }
            i = j;
        }
    }
    for (const auto& [key, page, members] : candidates) {
        if (seen[key].size() < 3) continue;
        for (const auto m : members) pages[page][m].artifact = true;
    }
}

ReadResult read_pdf_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(fmt::format("Failed to open PDF: {}", ec.message()));
    if (size > kMaxPdfFileBytes) {
        return std::unexpected(
            fmt::format("Failed to open PDF: the file is larger than the {} MiB import limit", kMaxPdfFileBytes >> 20));
    }
    auto extracted = extract_pdf_text(path);
    if (!extracted) return std::unexpected(std::move(extracted.error()));
    if (!extracted->marks_artifacts) mark_running_lines(extracted->spans, extracted->heights);
    std::vector<PdfPageContent> pages(extracted->spans.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!extracted->spans[i].empty()) {
            pages[i].spans = std::move(extracted->spans[i]);
        } else {
            pages[i].plain_text = std::move(extracted->plain_texts[i]);
        }
    }
    return layout_pdf_pages(pages);
}

}  // namespace

std::vector<const PdfSpan*> keep_content_spans(const std::vector<PdfSpan>& spans) {
    std::vector<const PdfSpan*> kept;
    kept.reserve(spans.size());
    for (const auto& span : spans) {
        if (!span.artifact && !is_blank(span.text)) kept.push_back(&span);
    }
    return kept;
}

ReadResult layout_pdf_pages(const std::vector<PdfPageContent>& pages) {
    if (pages.empty()) return std::unexpected("PDF has no pages");
    std::string joined;
    bool any = false;
    for (const auto& page : pages) {
        std::string text = page_text(page, pages.size());
        if (text.empty()) continue;
        if (any) joined += "\n\n";
        joined += text;
        any = true;
    }
    if (!any) return std::unexpected("No text could be extracted from PDF");
    if (pages.size() > 1) joined = drop_page_numbers(joined, pages.size());
    return squeeze_blank_lines(trim(joined));
}

ReadResult read_pdf_document(const std::filesystem::path& path) {
    try {
        return read_pdf_file(path);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Failed to open PDF: {}", e.what()));
    } catch (...) {
        return std::unexpected("Failed to open PDF: the reader failed on this document");
    }
}

}  // namespace tolvan::importer
