/*
 * Compiles a pattern once and runs it over UTF-8 text with PCRE2, giving matches as byte offsets
 * into the caller's text, not as copies of it. The single search and the loop over all matches
 * share one matching routine, and replacement is built on the list of all matches. A match holds
 * no text, so its groups must be read with the same text that was searched.
 */
#include "import/regex.hpp"

#include "util/unicode.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace tolvan::importer {

// Owns the compiled pattern and keeps the PCRE2 types out of the header.
struct Regex::Impl {
    pcre2_code* code = nullptr;
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

std::optional<std::string_view> RegexMatch::group(std::string_view text, std::size_t n) const {
    if (n >= groups.size() || !groups[n]) return std::nullopt;
    return text.substr(groups[n]->first, groups[n]->second - groups[n]->first);
}

std::string_view RegexMatch::group_or_empty(std::string_view text, std::size_t n) const {
    return group(text, n).value_or(std::string_view{});
}

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                                &error, &offset, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::fprintf(stderr, "bad pattern %.*s at %zu: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                     static_cast<std::size_t>(offset), reinterpret_cast<const char*>(message));
        std::abort();
    }
    // The compiled form is only an acceleration; without it matching still works.
    (void)pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);
}

// Defaulted here because destroying the unique_ptr needs the complete Impl. A moved-from Regex has
// no Impl left and may only be destroyed or assigned to.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
    return find_at(text, from, false);
}

std::optional<RegexMatch> Regex::find_at(std::string_view text, std::size_t from, bool checked) const {
    // Starting exactly at the end is allowed, since a pattern can still match the empty text
    // there.
    if (from > text.size()) return std::nullopt;
    std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create_from_pattern(impl_->code, nullptr), pcre2_match_data_free);
    if (!data) return std::nullopt;
    const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                               checked ? PCRE2_NO_UTF_CHECK : 0, data.get(), nullptr);
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    RegexMatch match;
    match.start = ovector[0];
    match.end = ovector[1];
    match.groups.resize(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        // rc is one more than the highest group that took part. With three groups of which only
        // the first matched, rc is 2, so groups 2 and 3 stay empty; a lower group that was passed
        // over is marked PCRE2_UNSET.
        if (i < static_cast<std::uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
            match.groups[i] = std::pair<std::size_t, std::size_t>(ovector[2 * i], ovector[2 * i + 1]);
        }
    }
    return match;
}

std::vector<RegexMatch> Regex::find_all(std::string_view text, std::size_t most) const {
    std::vector<RegexMatch> out;
    std::size_t from = 0;
    // The subject is checked once, not again at every match.
    if (!is_valid_utf8(text)) return out;
    while (from <= text.size() && out.size() < most) {
        auto match = find_at(text, from, true);
        if (!match) break;
        std::size_t next = match->end;
        if (match->end == match->start) {
            // An empty match moves on by one whole character.
            if (next >= text.size()) {
                out.push_back(std::move(*match));
                break;
            }
            // Without this step the same empty match would be found forever. PCRE2 also needs a
            // start on a character boundary when its own check is off: in a text of one two-byte
            // character, an empty match at 0 moves the next search to 2, not 1.
            ++next;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        }
        out.push_back(std::move(*match));
        from = next;
    }
    return out;
}

// Text that is not valid UTF-8 has no matches and so comes back unchanged.
std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& match : find_all(text)) {
        out.append(text.substr(copied, match.start - copied));
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            // Only one digit is read, so "$12" is group 1 followed by a "2", and "$0" is the whole
            // match. A "$" without a digit after it is copied as it is.
            if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
                out.append(match.group_or_empty(text, static_cast<std::size_t>(replacement[i + 1] - '0')));
                ++i;
            } else {
                out.push_back(c);
            }
        }
        copied = match.end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace tolvan::importer
