#pragma once
// Reading a writer's text file, whatever encoding it was saved in.

#include <optional>
#include <string>
#include <string_view>

namespace tolvan {

// A text file's bytes as UTF-8, and the encoding they were read in ("UTF-8",
// "UTF-16LE", "windows-1252", "macintosh", "ISO-8859-2"...).
struct DecodedText {
    std::string text;
    std::string encoding;
};

// The bytes of a text file as UTF-8, the way a writer's files come: UTF-8
// with or without a byte-order mark; UTF-16 with a byte-order mark (or
// without one, when the zero bytes of its Latin letters show which half
// comes first); otherwise a legacy single-byte set told by ICU's detector
// (Windows-1252 and Latin-1, Mac Roman, the Central European, Cyrillic,
// Greek, Turkish, Hebrew and Arabic sets). The byte-order mark goes, and CR,
// LF and CRLF line ends all become "\n". Nullopt when the bytes are no text
// at all: control bytes that no text holds, as in pictures and programs.
std::optional<DecodedText> decode_text_file(std::string_view bytes);

}  // namespace tolvan
