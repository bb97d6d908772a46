// Words a PDF cuts with a hyphen at a line end made whole again, while
// compounds keep their hyphen: the document's own hyphenated words and a
// spelling dictionary tell the two apart.
#include <algorithm>
#include <array>
#include <filesystem>
#include <hunspell.hxx>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "import/pdf_layout.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer::pdf {

namespace {

// The letters right before a position, and right after one.
std::string_view letters_before(std::string_view text) {
    std::size_t start = text.size();
    while (start > 0) {
        const std::size_t i = utf8_boundary_before(text, start - 1);
        if (!is_pdf_letter(decode_utf8(text, i).code)) break;
        start = i;
    }
    return text.substr(start);
}
std::string_view letters_after(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const auto c = decode_utf8(text, end);
        if (!is_pdf_letter(c.code)) break;
        end += c.length;
    }
    return text.substr(0, end);
}

// The hyphens a compound is written with: the hyphen-minus, the Unicode
// hyphens, and the soft hyphen, which some typesetters give their drawn
// hyphen as (an invisible one is never drawn, so never extracted).
constexpr std::array<std::string_view, 4> kHyphens{"-", "\u2010", "\u2011", "\u00AD"};

// The hyphenated pairs of letters written inside a line ("well-known" gives
// "well-known"; "mother-in-law" gives "mother-in" and "in-law"), each written
// with the hyphen-minus.
std::set<std::string> hyphenated_pairs(std::string_view text) {
    std::set<std::string> pairs;
    for (const std::string_view mark : kHyphens) {
        for (std::size_t hyphen = text.find(mark); hyphen != std::string_view::npos;
             hyphen = text.find(mark, hyphen + 1)) {
            const std::string_view left = letters_before(text.substr(0, hyphen));
            const std::string_view right = letters_after(text.substr(hyphen + mark.size()));
            if (!left.empty() && !right.empty()) pairs.insert(to_lower_full(left) + "-" + to_lower_full(right));
        }
    }
    return pairs;
}

// The style markers at the end of a line and at the start of the next close
// and open the same styles: the word they cut can go without them.
bool mirrored(std::string_view closers, std::string_view openers) {
    while (!closers.empty() && !openers.empty()) {
        const std::string_view close = closers.substr(closers.size() - 6);
        const std::string_view open = openers.substr(0, 5);
        if (close.substr(3) != open.substr(2)) return false;
        closers.remove_suffix(6);
        openers.remove_prefix(5);
    }
    return closers.empty() && openers.empty();
}

// The system's English spelling dictionary, loaded on first use and kept;
// without one installed every word is unknown to it.
class Dictionary {
public:
    static Dictionary& shared() {
        static Dictionary instance;
        return instance;
    }

    // Whether the word is spelled right; none without a dictionary.
    std::optional<bool> knows(const std::string& word) {
        std::lock_guard lock(mutex_);
        if (!loaded_) {
            loaded_ = true;
            for (const char* name : {"en_US", "en_GB", "en_CA", "en_AU"}) {
                for (const char* folder :
                     {"/usr/share/hunspell/", "/usr/share/myspell/", "/usr/share/myspell/dicts/"}) {
                    const std::string base = std::string(folder) + name;
                    std::error_code ec;
                    if (!std::filesystem::exists(base + ".dic", ec) || !std::filesystem::exists(base + ".aff", ec))
                        continue;
                    speller_ = std::make_unique<Hunspell>((base + ".aff").c_str(), (base + ".dic").c_str());
                    break;
                }
                if (speller_) break;
            }
        }
        if (!speller_) return std::nullopt;
        return speller_->spell(word);
    }

private:
    std::mutex mutex_;
    bool loaded_ = false;
    std::unique_ptr<Hunspell> speller_;
};

// Whether a hyphen at a line end belongs to the compound it cuts: the two
// halves, as written, are words and joined they are none ("self-command",
// "sitting-room"); a word cut between its syllables ("care-fully") or whose
// halves are no words ("exam-ple") is whole again.
bool compound_by_dictionary(std::string_view head, std::string_view tail) {
    auto& dictionary = Dictionary::shared();
    const auto joined = dictionary.knows(std::string(head) + std::string(tail));
    if (!joined || *joined) return false;
    return dictionary.knows(std::string(head)).value_or(false) && dictionary.knows(std::string(tail)).value_or(false);
}

// A line ending in a word cut by a hyphen, joined with the next line; none
// when the line does not end so. A compound the document writes with a
// hyphen elsewhere keeps one, and so does one the dictionary knows by its
// halves; otherwise the word is whole again when the next line goes on in
// lower case or the hyphen is a soft one. Where the hyphen stays only the
// line break goes, so no space opens inside the word.
std::optional<std::string> join_cut_word(std::string_view line, std::string_view next,
                                         const std::set<std::string>& compounds) {
    const std::string_view body = without_closing_markers(line);
    const auto mark = std::ranges::find_if(kHyphens, [&](std::string_view h) { return body.ends_with(h); });
    if (mark == kHyphens.end()) return std::nullopt;
    const bool soft = *mark == "\u00AD";
    const std::string_view next_body = without_opening_markers(next);
    const std::string_view stem = body.substr(0, body.size() - mark->size());
    const std::string_view head = letters_before(stem);
    const std::string_view tail = letters_after(next_body);
    if (head.empty() || tail.empty()) return std::nullopt;
    const bool lower = is_pdf_lower(decode_utf8(tail, 0).code);
    const bool known = compounds.contains(to_lower_full(head) + "-" + to_lower_full(tail)) ||
                       (!soft && lower && compound_by_dictionary(head, tail));
    const bool cut = !known && (soft || lower);
    std::string joined(cut ? stem : body);
    if (known && soft) joined = std::string(stem) + "-";
    const std::string_view closers = line.substr(body.size());
    const std::string_view openers = next.substr(0, next.size() - next_body.size());
    if (mirrored(closers, openers)) {
        joined += next_body;
    } else {
        joined += closers;
        joined += next;
    }
    return joined;
}

}  // namespace

std::string rejoin_hyphenated_words(const std::string& text) {
    const bool cut_at_a_line_end = std::ranges::any_of(kHyphens, [&](std::string_view mark) {
        return text.find(std::string(mark) + "\n") != std::string::npos ||
               text.find(std::string(mark) + "{{/") != std::string::npos;
    });
    if (!cut_at_a_line_end) return text;
    const std::set<std::string> compounds = hyphenated_pairs(text);
    const auto lines = split_lines(text);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line(lines[i]);
        // The joined line may end in a cut word again.
        while (i + 1 < lines.size()) {
            auto joined = join_cut_word(line, lines[i + 1], compounds);
            if (!joined) break;
            line = std::move(*joined);
            ++i;
        }
        out += line;
        out += '\n';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

}  // namespace tolvan::importer::pdf
