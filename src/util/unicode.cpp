/*
 * Walks, cuts, checks, repairs and lower-cases UTF-8 text that may hold invalid bytes. sequence_at
 * judges one sequence and decode_utf8 builds on it; trimming, word splitting and word counting
 * advance by the length decode_utf8 gives, so bad bytes cannot stall them. Lower-casing chooses by
 * content: pure ASCII is changed byte by byte, valid UTF-8 goes through one shared ICU case map,
 * and invalid text, or a failure in ICU, takes a detour through UTF-16. Functions that return
 * views copy no text, so the bytes passed in must outlive the result.
 */
#include "util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvan {

namespace {

// One top bit for each of eight bytes. A word ANDed with it is nonzero exactly when some byte is
// 0x80 or more, whatever the machine's byte order.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

}  // namespace

std::size_t ascii_prefix(std::string_view text) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has the instructions: the
    // high bit of each byte is the mask itself.
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        if (const int high = _mm_movemask_epi8(chunk); high != 0) {
            // Bit k of the mask belongs to byte k, so the lowest set bit is the first non-ASCII
            // byte: mask 0b1000 at i = 16 gives 19.
            return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
        }
    }
#endif
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        // The text may start at any address, and memcpy reads it without needing alignment.
        std::memcpy(&word, text.data() + i, 8);
        // The word tells that a high byte is among these eight, not where. The byte loop below
        // finds it, and also covers a tail shorter than eight.
        if (word & kHighBits) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

namespace {

// One case map for the process: it is only read after it is made.
const UCaseMap* root_case_map() {
    // The initialiser runs once even when threads meet here. A failed open is kept as null and not
    // tried again; to_lower_full_into then takes the UTF-16 route for non-ASCII text.
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* made = ucasemap_open("", 0, &status);
        return U_SUCCESS(status) ? made : nullptr;
    }();
    return map;
}

// Invalid sequences become U+FFFD on the way through UTF-16.
void lower_through_utf16(std::string_view text, std::string& out) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    // toUTF8String appends, so the old contents must go first.
    out.clear();
    s.toUTF8String(out);
}

// Length of the valid sequence at `pos`, or the length of the maximal invalid
// subpart there (at least 1) negated.
int sequence_at(std::string_view s, std::size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) return 1;
    // `need` counts continuation bytes. lo and hi bound only the first of them, which is where
    // overlong forms, surrogates and values past U+10FFFF show.
    int need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    // C0 and C1 could only spell code points below 0x80, which fit one byte, so two-byte leads
    // start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        // A second byte of 80 to 9F would spell a code point below 0x800, an overlong form.
        need = 2, lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) {
        need = 2;
    } else if (c == 0xED) {
        // ED A0 and up would be the surrogates, D800 to DFFF.
        need = 2, hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) {
        need = 2;
    } else if (c == 0xF0) {
        // A second byte of 80 to 8F would spell a code point below 0x10000, an overlong form.
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        // F4 8F BF BF is U+10FFFF, the last code point, so a second byte of 90 is already too
        // high.
        need = 3, hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (pos + i >= s.size()) return -i;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        // The i bytes before this one form the bad subpart, and this byte is left to be judged
        // afresh: E2 82 41 gives -2, so lossy_utf8 keeps the 'A'.
        if (b < min || b > max) return -i;
    }
    return need + 1;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    const int n = sequence_at(text, pos);
    // Length 1 even where the bad subpart is longer. A walk with decode_utf8 thus sees two U+FFFD
    // in a cut-off E2 82, where lossy_utf8 writes one.
    if (n <= 0) return {0xFFFD, 1};
    // The shift leaves the lead's payload bits: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. E2 82 AC
    // starts as 2, becomes 0x82, then 0x20AC.
    char32_t code = lead & (0x7F >> n);
    for (int k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
    return {code, static_cast<std::size_t>(n)};
}

std::size_t utf8_boundary_before(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    // A character is at most four bytes: further back than three is a stray byte.
    for (std::size_t back = 0; back < 3 && pos > 0 && is_utf8_continuation(text[pos]); ++back) --pos;
    return pos;
}

std::size_t utf8_boundary_after(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    // Three steps leave even a four-byte character. In the bytes 61 C3 A9, position 2 moves to 3,
    // the end of the text.
    for (std::size_t ahead = 0; ahead < 3 && pos < text.size() && is_utf8_continuation(text[pos]); ++ahead) ++pos;
    return pos;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    // The result can be up to three bytes shorter than asked: 61 C3 A9 cut at 2 keeps only 61,
    // because byte 2 belongs to the character begun at 1.
    return text.substr(0, utf8_boundary_before(text, max_bytes));
}

bool is_white_space(char32_t c) {
    // U+FFFD is not in the set, so invalid bytes stop trimming and count as parts of words. The
    // zero width space U+200B is outside it too.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = decode_utf8(text, i);
        if (!is_white_space(c.code)) break;
        i += c.length;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back from the last byte to its character's start. For a final U+3000 (E3 80 80)
        // with end = 3, it goes from 2 to 0, and 0 + 3 matches `end`.
        const std::size_t start = utf8_boundary_before(text, end - 1);
        const auto c = decode_utf8(text, start);
        // A character that does not end at `end` means the bytes there are invalid.
        if (start + c.length != end || !is_white_space(c.code)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

std::string_view trim_ascii_space(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = decode_utf8(text, i);
        if (is_white_space(c.code)) {
            // npos in `start` means no word is open, so a run of blanks adds no empty words.
            if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += c.length;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::size_t count_words(std::string_view text) {
    WordCounter counter;
    counter.add(text);
    return counter.count();
}

void WordCounter::add(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        bool space;
        // Prose is mostly ASCII, whose white space needs no decoding.
        if (byte < 0x80) {
            space = byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
            ++i;
        } else {
            const auto c = decode_utf8(text, i);
            space = is_white_space(c.code);
            i += c.length;
        }
        // A word is counted at its first character, so one still open when the text ends is
        // already included.
        count_ += !space && !in_word_;
        in_word_ = !space;
    }
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        // Only one '\r' goes, and empty lines stay: "a\r\n\nb" gives "a", "" and "b".
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

void lower_ascii(std::string_view text, std::string& out) {
    out.assign(text);
    for (char& c : out) c = lower_ascii(c);
}

std::string lower_ascii(std::string_view text) {
    std::string out;
    lower_ascii(text, out);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

void append_utf8(std::string& out, char32_t code) {
    // Each branch writes the shortest form for its range, as the decoders here demand. U+20AC
    // takes the third: E0|02, 80|02, 80|2C, that is E2 82 AC.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string lossy_utf8(std::string_view bytes) {
    const std::size_t ascii = ascii_prefix(bytes);
    std::string out(bytes.substr(0, ascii));
    if (ascii == bytes.size()) return out;
    // A three-byte U+FFFD may replace a single byte, so the result can outgrow this; it is a
    // guess, not a limit.
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = ascii; pos < bytes.size();) {
        const int n = sequence_at(bytes, pos);
        if (n > 0) {
            out.append(bytes.substr(pos, static_cast<std::size_t>(n)));
            pos += static_cast<std::size_t>(n);
        } else {
            out.append("\xEF\xBF\xBD");
            pos += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        // Prose is mostly ASCII: skip it eight bytes at a time.
        const std::size_t ascii = ascii_prefix(std::string_view(reinterpret_cast<const char*>(p), end - p));
        p += ascii;
        if (p == end) break;
        const unsigned char lead = *p;
        int follow = 0;
        std::uint32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        // Tested before p[i] is read: with follow = 2, at least three bytes must remain.
        if (end - p <= follow) return false;
        for (int i = 1; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // The bit patterns alone would pass E0 80 80 (value 0) and ED A0 80 (0xD800), so the value
        // decides. Two-byte forms need no such test, since leads C0 and C1 are refused above.
        if (follow == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        if (follow == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
        p += follow + 1;
    }
    return true;
}

void to_lower_full_into(std::string_view valid_utf8, std::string& out) {
    if (ascii_prefix(valid_utf8) == valid_utf8.size()) {
        lower_ascii(valid_utf8, out);
        return;
    }
    const UCaseMap* map = root_case_map();
    if (!map) {
        lower_through_utf16(valid_utf8, out);
        return;
    }
    // Straight from UTF-8 to UTF-8, no UTF-16 copy in between. Lower case is
    // rarely longer; when it is, the exact size comes back and one retry fits.
    const auto length = static_cast<std::int32_t>(valid_utf8.size());
    // `valid_utf8` must not view `out`, whose buffer may move here and is written while the input
    // is read. An input of 80 bytes gets 80 + 10 + 16 = 106.
    out.resize(valid_utf8.size() + valid_utf8.size() / 8 + 16);
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t written = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()),
                                                valid_utf8.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(written));
        status = U_ZERO_ERROR;
        written = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), valid_utf8.data(),
                                       length, &status);
    }
    // An exact fit leaves no room for a closing zero. ICU reports that as a warning, which
    // U_FAILURE does not count, so the retry passes.
    if (U_FAILURE(status)) {
        lower_through_utf16(valid_utf8, out);
        return;
    }
    out.resize(static_cast<std::size_t>(written));
}

std::string to_lower_full(std::string_view text) {
    std::string out;
    // This check upholds the precondition of to_lower_full_into.
    if (is_valid_utf8(text)) {
        to_lower_full_into(text, out);
    } else {
        lower_through_utf16(text, out);
    }
    return out;
}

}  // namespace tolvan
