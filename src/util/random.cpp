/*
 * Draws bytes from the kernel and spells each as two hex digits; a failed draw ends the process.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tolvan {

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    std::size_t filled = 0;
    while (filled < bytes) {
        // The call may deliver fewer bytes than asked, so each pass requests only the rest.
        const ssize_t got = getrandom(buffer.data() + filled, bytes - filled, 0);
        if (got < 0) {
            // Without a random source there is no safe secret to make.
            std::perror("getrandom");
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : buffer) {
        // High half first: 0xA7 becomes "a7".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace tolvan
