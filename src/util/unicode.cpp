#include "util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tolvan {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Where the first byte of 0x80 or above is; the text's size when none is.
std::size_t ascii_prefix(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & kHighBits) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// One case map for the process: it is only read after it is made.
const UCaseMap* root_case_map() {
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
    out.clear();
    s.toUTF8String(out);
}

// Length of the valid sequence at `pos`, or the length of the maximal invalid
// subpart there (at least 1) negated.
int sequence_at(std::string_view s, std::size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c == 0xE0) {
        need = 2, lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) {
        need = 2;
    } else if (c == 0xED) {
        need = 2, hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) {
        need = 2;
    } else if (c == 0xF0) {
        need = 3, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        need = 3;
    } else if (c == 0xF4) {
        need = 3, hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (pos + i >= s.size()) return -i;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) return -i;
    }
    return need + 1;
}

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    const int n = sequence_at(text, pos);
    if (n <= 0) return {0xFFFD, 1};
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
    for (std::size_t ahead = 0; ahead < 3 && pos < text.size() && is_utf8_continuation(text[pos]); ++ahead) ++pos;
    return pos;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    return text.substr(0, utf8_boundary_before(text, max_bytes));
}

bool is_white_space(char32_t c) {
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
        if (end - p <= follow) return false;
        for (int i = 1; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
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
    if (U_FAILURE(status)) {
        lower_through_utf16(valid_utf8, out);
        return;
    }
    out.resize(static_cast<std::size_t>(written));
}

std::string to_lower_full(std::string_view text) {
    std::string out;
    if (is_valid_utf8(text)) {
        to_lower_full_into(text, out);
    } else {
        lower_through_utf16(text, out);
    }
    return out;
}

namespace {

// ---- text files ----

// UTF-16 code units as UTF-8; a lone surrogate and an odd last byte read as U+FFFD.
std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? (b << 8 | a) : (a << 8 | b);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);
    return out;
}

// UTF-16 without a byte-order mark, told by the zero halves of its ASCII
// characters: true when little-endian, false when big-endian.
std::optional<bool> utf16_without_mark(std::string_view bytes) {
    const std::size_t pairs = std::min<std::size_t>(bytes.size(), 4096) / 2;
    if (pairs < 2) return std::nullopt;
    std::size_t zero_first = 0;
    std::size_t zero_second = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        zero_first += bytes[2 * i] == '\0';
        zero_second += bytes[2 * i + 1] == '\0';
    }
    // Most characters ASCII, and the other half of them never zero.
    if (zero_second * 4 >= pairs * 3 && zero_first * 20 < pairs) return true;
    if (zero_first * 4 >= pairs * 3 && zero_second * 20 < pairs) return false;
    return std::nullopt;
}

// A control byte that no text holds. NUL is not among them: a file cut short
// while it was written is padded with NULs, and the text before them is whole.
constexpr bool is_binary_control(unsigned char c) {
    return (c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x19) || (c >= 0x1C && c <= 0x1F) || c == 0x7F;
}

// Pictures, programs and packed documents hold such bytes as often as any
// other; a text may hold a stray few.
bool too_many(std::size_t strays, std::size_t size) { return strays > 8 && strays * 50 > size; }

bool holds_no_text(std::string_view bytes) {
    std::size_t controls = 0;
    for (const char c : bytes) controls += is_binary_control(static_cast<unsigned char>(c));
    return too_many(controls, bytes.size());
}

// The same over decoded text, where binary data read as UTF-16 or past a
// byte-order mark shows as characters no text holds: controls, unpaired
// surrogates (U+FFFD), private-use and unassigned code points.
bool decodes_to_no_text(std::string_view text) {
    std::size_t strays = 0;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++characters) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            strays += is_binary_control(byte);
            ++i;
            continue;
        }
        const auto [code, length] = decode_utf8(text, i);
        i += length;
        const auto type = u_charType(static_cast<UChar32>(code));
        strays += code == 0xFFFD || type == U_CONTROL_CHAR || type == U_PRIVATE_USE_CHAR || type == U_UNASSIGNED ||
                  type == U_SURROGATE;
    }
    return too_many(strays, characters);
}

// The bytes as `encoding` reads them; a byte the set leaves unassigned reads as U+FFFD.
std::string decode_with(std::string_view bytes, const char* encoding) {
    const icu::UnicodeString s(bytes.data(), static_cast<int32_t>(bytes.size()), encoding);
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The sets the detector may name for a text: the single-byte sets of
// European and Middle-Eastern languages. East Asian sets are left out: on a
// short text in a Western language the detector may take stray accented
// letters for one.
constexpr std::string_view kSingleByteSets[] = {"windows-1252", "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-5",
                                                "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I",
                                                "ISO-8859-9",   "windows-1250", "windows-1251", "windows-1253",
                                                "windows-1254", "windows-1255", "windows-1256", "KOI8-R"};

// What the detector reads: the lines that hold bytes past ASCII, where the
// sets differ, with the words around those bytes; at most 1 MiB of them.
std::string detector_sample(std::string_view bytes) {
    constexpr std::size_t kMaxSample = 1 << 20;
    std::string sample;
    std::size_t start = 0;
    while (start < bytes.size() && sample.size() < kMaxSample) {
        std::size_t end = bytes.find('\n', start);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        const std::string_view line = bytes.substr(start, end - start);
        if (ascii_prefix(line) < line.size()) sample.append(line.substr(0, kMaxSample - sample.size()));
        start = end;
    }
    return sample;
}

// The single-byte set the detector takes the bytes to be in; Windows-1252
// when it names none (every byte means something in it).
std::string detected_set(std::string_view bytes) {
    const std::string sample = detector_sample(bytes);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status), ucsdet_close);
    if (U_FAILURE(status)) return "windows-1252";
    ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
    std::int32_t found = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &found, &status);
    if (U_FAILURE(status)) return "windows-1252";
    for (std::int32_t i = 0; i < found; ++i) {
        UErrorCode name_status = U_ZERO_ERROR;
        const char* name = ucsdet_getName(matches[i], &name_status);
        if (U_FAILURE(name_status) || name == nullptr) continue;
        if (std::ranges::find(kSingleByteSets, std::string_view(name)) != std::end(kSingleByteSets)) return name;
    }
    return "windows-1252";
}

// The characters of bytes 0x80 to 0xFF in a single-byte set.
std::array<char32_t, 128> upper_half(const char* encoding) {
    std::array<char32_t, 128> out{};
    for (int b = 0x80; b <= 0xFF; ++b) {
        const char byte = static_cast<char>(b);
        const icu::UnicodeString s(&byte, 1, encoding);
        out[b - 0x80] = s.length() > 0 ? static_cast<char32_t>(s.char32At(0)) : 0xFFFD;
    }
    return out;
}

// How many bytes past ASCII read, in the set of `half`, as prose never has
// them: a control or unassigned character, a capital right after a small
// letter ("donÕt", "cafŽ"), a symbol or a fraction against a letter
// ("voil‡", "gr¸n", "¼uvre"), or the currency sign no currency writes ("¤").
std::size_t misread_bytes(std::string_view bytes, const std::array<char32_t, 128>& half) {
    const auto at = [&](std::size_t i) -> char32_t {
        const auto c = static_cast<unsigned char>(bytes[i]);
        return c < 0x80 ? c : half[c - 0x80];
    };
    const auto is_symbol = [](char32_t c) {
        const auto type = u_charType(static_cast<UChar32>(c));
        return type == U_MATH_SYMBOL || type == U_CURRENCY_SYMBOL || type == U_MODIFIER_SYMBOL ||
               type == U_OTHER_SYMBOL;
    };
    std::size_t misread = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) continue;
        const char32_t c = at(i);
        const char32_t before = i > 0 ? at(i - 1) : U' ';
        const char32_t after = i + 1 < bytes.size() ? at(i + 1) : U' ';
        const auto type = u_charType(static_cast<UChar32>(c));
        if (type == U_CONTROL_CHAR || type == U_UNASSIGNED || c == 0xFFFD) {
            ++misread;
        } else if (u_isupper(static_cast<UChar32>(c)) && u_islower(static_cast<UChar32>(before))) {
            ++misread;
        } else if ((is_symbol(c) || (c >= 0xBC && c <= 0xBE)) &&
                   (u_isalpha(static_cast<UChar32>(before)) || u_isalpha(static_cast<UChar32>(after)))) {
            ++misread;
        } else if (c == 0xA4) {
            ++misread;
        }
    }
    return misread;
}

// Western text is Windows-1252 (of which Latin-1 is a part) unless its
// accented letters and quotation marks read right only as Mac Roman, or its
// euro sign and the letters Œ, Š, Ž and Ÿ only as ISO-8859-15.
std::string western_set(std::string_view bytes) {
    static const auto windows = upper_half("windows-1252");
    static const auto mac = upper_half("macintosh");
    static const auto latin_9 = upper_half("ISO-8859-15");
    const std::size_t as_windows = misread_bytes(bytes, windows);
    const std::size_t as_mac = misread_bytes(bytes, mac);
    const std::size_t as_latin_9 = misread_bytes(bytes, latin_9);
    if (as_mac < as_windows && as_mac < as_latin_9) return "macintosh";
    return as_latin_9 < as_windows ? "ISO-8859-15" : "windows-1252";
}

// CR LF and a lone CR become LF.
void unify_line_ends(std::string& text) {
    if (text.find('\r') == std::string::npos) return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

}  // namespace

std::optional<DecodedText> decode_text_file(std::string_view bytes) {
    DecodedText out;
    // Bytes behind a byte-order mark, or read as UTF-16, are checked for
    // binary data once decoded: what only looked like text shows there.
    bool check_decoded = true;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        out = {lossy_utf8(bytes.substr(3)), "UTF-8"};
    } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        out = {utf16_to_utf8(bytes.substr(2), little), little ? "UTF-16LE" : "UTF-16BE"};
    } else if (const auto little = utf16_without_mark(bytes)) {
        out = {utf16_to_utf8(bytes, *little), *little ? "UTF-16LE" : "UTF-16BE"};
    } else if (holds_no_text(bytes)) {
        return std::nullopt;
    } else if (is_valid_utf8(bytes)) {
        check_decoded = false;
        out = {std::string(bytes), "UTF-8"};
    } else {
        check_decoded = false;
        std::string set = detected_set(bytes);
        if (set == "windows-1252" || set == "ISO-8859-1") set = western_set(bytes);
        out = {decode_with(bytes, set.c_str()), set};
    }
    if (check_decoded && decodes_to_no_text(out.text)) return std::nullopt;
    unify_line_ends(out.text);
    return out;
}

}  // namespace tolvan
