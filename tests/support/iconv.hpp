#pragma once
// Text in a legacy or UTF-16 encoding, made by the C library's iconv: the
// same converter, and so the same bytes, as the iconv program gives.

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvan::testing {

// `utf8` converted to `encoding` (an iconv name: "WINDOWS-1252", "ISO-8859-1",
// "MACINTOSH", "UTF-16LE"...). A character the encoding lacks is an error.
inline std::string iconv_bytes(std::string_view utf8, const char* encoding) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv for ") + encoding);
    std::string out(utf8.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t in_left = utf8.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t done = iconv(cd, &in, &in_left, &to, &to_left);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) {
        throw std::runtime_error(std::string("iconv to ") + encoding + " failed at byte " +
                                 std::to_string(utf8.size() - in_left));
    }
    out.resize(out.size() - to_left);
    return out;
}

}  // namespace tolvan::testing
