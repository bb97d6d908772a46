// Text files as writers keep them, in whatever encoding and line ends their
// tools saved, read as UTF-8.

#include "util/text_decoding.hpp"

#include <unicode/uchar.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "util/unicode.hpp"

namespace tolvan {

namespace {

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
