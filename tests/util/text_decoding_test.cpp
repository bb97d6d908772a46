// The text files writers keep, in every encoding and with every line end.

#include "util/text_decoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/iconv.hpp"

namespace tolvan {
namespace {

// Text files as the tools writers use save them: each is read back as the
// prose it holds, whatever its encoding and line ends.
TEST(TextFiles, EveryEncodingAWriterMeets) {
    using testing::iconv_bytes;
    const std::string prose = "She said \u201Ccaf\u00E9\u201D, and didn\u2019t mean it \u2014 na\u00EFve Ren\u00E9e.";
    const std::string latin = "Ren\u00E9e walked to the \u00ABcaf\u00E9\u00BB in M\u00FCnchen; \u00BFs\u00ED?";
    const std::string cyrillic =
        "\u0412\u0441\u0435 \u0441\u0447\u0430\u0441\u0442\u043B\u0438\u0432\u044B\u0435 "
        "\u0441\u0435\u043C\u044C\u0438 \u043F\u043E\u0445\u043E\u0436\u0438 \u0434\u0440\u0443\u0433 "
        "\u043D\u0430 \u0434\u0440\u0443\u0433\u0430.";
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
        std::string encoding;
    };
    const std::vector<Case> cases = {
        {"UTF-8", prose + "\n", prose + "\n", "UTF-8"},
        {"UTF-8 with its mark, an indented title", "\xEF\xBB\xBF   THE SALT ROAD\n", "   THE SALT ROAD\n", "UTF-8"},
        {"UTF-16LE with its mark", "\xFF\xFE" + iconv_bytes(prose + "\r\n", "UTF-16LE"), prose + "\n", "UTF-16LE"},
        {"UTF-16BE with its mark", "\xFE\xFF" + iconv_bytes(prose, "UTF-16BE"), prose, "UTF-16BE"},
        {"UTF-16LE without a mark", iconv_bytes("Chapter One\r\n\r\nThe boats came home.", "UTF-16LE"),
         "Chapter One\n\nThe boats came home.", "UTF-16LE"},
        {"Windows-1252, CRLF", iconv_bytes(prose + "\r\nNext.\r\n", "WINDOWS-1252"), prose + "\nNext.\n",
         "windows-1252"},
        // Latin-1 is read as Windows-1252, of which it is a part.
        {"Latin-1", iconv_bytes(latin, "ISO-8859-1"), latin, "windows-1252"},
        {"one accented letter in English prose",
         iconv_bytes("It was the only caf\u00E9 in a long novel about the sea and the ships.", "ISO-8859-1"),
         "It was the only caf\u00E9 in a long novel about the sea and the ships.", "windows-1252"},
        // Classic Mac OS: Mac Roman with CR line ends.
        {"Mac Roman, CR", iconv_bytes(prose + "\rNext.", "MACINTOSH"), prose + "\nNext.", "macintosh"},
        {"Windows-1251", iconv_bytes(cyrillic, "WINDOWS-1251"), cyrillic, "windows-1251"},
        // ISO-8859-15 is told from Windows-1252 by the letters and the euro
        // sign it puts where Windows-1252 has the currency sign and fractions.
        {"ISO-8859-15, French and Czech letters",
         iconv_bytes("Her \u0152uvre cost 40 \u20AC; the c\u0153ur of \u0160imon's caf\u00E9.", "ISO-8859-15"),
         "Her \u0152uvre cost 40 \u20AC; the c\u0153ur of \u0160imon's caf\u00E9.", "ISO-8859-15"},
        {"ISO-8859-15, one euro sign", iconv_bytes("The room cost 12 \u20AC a night.", "ISO-8859-15"),
         "The room cost 12 \u20AC a night.", "ISO-8859-15"},
        {"Windows-1252 with its own euro sign and a fraction",
         iconv_bytes("It cost 12 \u20AC for 1\u00BD miles, \u201Cnot bad\u201D.", "WINDOWS-1252"),
         "It cost 12 \u20AC for 1\u00BD miles, \u201Cnot bad\u201D.", "windows-1252"},
        // NULs padding a file cut short are no sign of a binary file.
        {"stray NULs", std::string("An\0n\0\0", 6), std::string("An\0n\0\0", 6), "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_text_file(c.bytes);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->text, c.text);
        EXPECT_EQ(decoded->encoding, c.encoding);
    }
}

TEST(TextFiles, BinaryDataIsNoText) {
    std::string picture = "\x89PNG\r\n\x1A\n";
    for (int i = 0; i < 2048; ++i) picture += static_cast<char>((i * 37 + 11) % 256);
    std::string program =
        "\x7F"
        "ELF\x02\x01\x01";
    for (int i = 0; i < 512; ++i) program += std::string("\x01\0\0\0\x10\x03\0\0", 8);
    EXPECT_FALSE(decode_text_file(picture).has_value());
    EXPECT_FALSE(decode_text_file(program).has_value());
    // Control bytes behind a byte-order mark are no text either.
    EXPECT_FALSE(decode_text_file("\xFF\xFE" + picture).has_value());
}

}  // namespace
}  // namespace tolvan
