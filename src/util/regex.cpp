/*
 * Wraps PCRE2 so that a pattern is compiled once and matched many times. Both ways of making a
 * Regex share one compile helper, and every search goes through one match helper that turns
 * PCRE2's offset table into a RegexMatch. Replacing is built on the walk over all matches. A match
 * holds byte offsets, not text, so its groups must be read against the same subject it was found
 * in.
 */
#include "util/regex.hpp"

// Must stand before the include: pcre2.h uses it to map the plain function and type names to the
// 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "util/unicode.hpp"

namespace tolvan {

namespace {

using MatchData = std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)>;

struct CompileFailure {
    int error = 0;
    PCRE2_SIZE offset = 0;
};

pcre2_code* compile_code(std::string_view pattern, CompileFailure& failure) {
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                               &failure.error, &failure.offset, nullptr);
    // The compiled form is only an acceleration; without it matching still works.
    if (code) (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

// One match at or after `from` into `data`; `options` may say the subject
// was checked already.
std::optional<RegexMatch> match_at(const pcre2_code* code, pcre2_match_data* data, std::string_view text,
                                   std::size_t from, std::uint32_t options) {
    // The whole text is passed with a start offset, not a cut-off tail, so lookbehind and "\b" see
    // what precedes `from` and the offsets count from the start of the text.
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, options, data, nullptr);
    // PCRE2 answers both "no match" and its errors with negative numbers, so the caller sees them
    // alike.
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    const std::uint32_t pairs = pcre2_get_ovector_count(data);
    RegexMatch match;
    match.start = ovector[0];
    match.end = ovector[1];
    match.groups.resize(pairs);
    for (std::uint32_t i = 0; i < pairs; ++i) {
        // `rc` is one more than the highest group that took part: "(a)|(b)|(c)" on "b" gives 3, so
        // group 1 is unset and group 3 lies past the count. Both stay empty in `groups`.
        if (i < static_cast<std::uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET) {
            match.groups[i] = std::pair<std::size_t, std::size_t>(ovector[2 * i], ovector[2 * i + 1]);
        }
    }
    return match;
}

}  // namespace

struct Regex::Impl {
    pcre2_code* code = nullptr;
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
    // Made anew for each call, so searches on one Regex share only the compiled pattern, which
    // matching does not change.
    MatchData match_data() const {
        return {pcre2_match_data_create_from_pattern(code, nullptr), pcre2_match_data_free};
    }
};

std::optional<std::string_view> RegexMatch::group(std::string_view text, std::size_t n) const {
    if (n >= groups.size() || !groups[n]) return std::nullopt;
    return text.substr(groups[n]->first, groups[n]->second - groups[n]->first);
}

std::string_view RegexMatch::group_or_empty(std::string_view text, std::size_t n) const {
    return group(text, n).value_or(std::string_view{});
}

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::optional<Regex> Regex::compile(std::string_view pattern) {
    CompileFailure failure;
    auto impl = std::make_unique<Impl>();
    impl->code = compile_code(pattern, failure);
    if (!impl->code) return std::nullopt;
    return Regex(std::move(impl));
}

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
    CompileFailure failure;
    impl_->code = compile_code(pattern, failure);
    if (!impl_->code) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(failure.error, message, sizeof message);
        std::fprintf(stderr, "bad pattern %.*s at %zu: %s\n", static_cast<int>(pattern.size()), pattern.data(),
                     static_cast<std::size_t>(failure.offset), reinterpret_cast<const char*>(message));
        std::abort();
    }
}

// Defined here because destroying the pointer needs the full Impl, which the header only declares.
// A moved-from Regex holds no pattern and may only be assigned to or destroyed.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
    if (from > text.size()) return std::nullopt;
    const auto data = impl_->match_data();
    if (!data) return std::nullopt;
    return match_at(impl_->code, data.get(), text, from, 0);
}

std::vector<RegexMatch> Regex::find_all(std::string_view text, std::size_t most) const {
    std::vector<RegexMatch> out;
    // Checked here once: PCRE2 would otherwise check the whole subject again
    // at every match, which is quadratic in a long scene.
    if (!is_valid_utf8(text)) return out;
    const auto data = impl_->match_data();
    if (!data) return out;
    std::size_t from = 0;
    while (from <= text.size() && out.size() < most) {
        auto match = match_at(impl_->code, data.get(), text, from, PCRE2_NO_UTF_CHECK);
        if (!match) break;
        std::size_t next = match->end;
        // Searching again from the end of an empty match would find it forever, so the walk steps
        // one character on: "x*" on "ab" matches at 0, 1 and 2, and the match at the end of the
        // text stops it.
        if (match->end == match->start) {
            if (next >= text.size()) {
                out.push_back(std::move(*match));
                break;
            }
            next = utf8_boundary_after(text, next + 1);
        }
        out.push_back(std::move(*match));
        from = next;
    }
    return out;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    // A text that is not valid UTF-8 yields no matches and so comes back unchanged.
    for (const auto& match : find_all(text)) {
        out.append(text.substr(copied, match.start - copied));
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            const char c = replacement[i];
            // One digit is read, so "$12" means group 1 followed by "2"; a "$" with no digit after
            // it is copied as it is.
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

}  // namespace tolvan
