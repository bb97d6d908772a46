/*
 * Computes a 64-bit SipHash-1-3 by feeding the text in eight-byte words through a four-word state,
 * one round for each word and three to finish.
 */
#include "util/siphash.hpp"

#include <bit>

namespace tolvan {

namespace {

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

}  // namespace

std::uint64_t siphash13(std::string_view text, bool with_terminator) {
    SipState s;
    const std::size_t length = text.size() + (with_terminator ? 1 : 0);
    const auto byte_at = [&](std::size_t i) -> std::uint64_t {
        // The index text.size() is reached only when the terminator was counted into `length`.
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0xFFU;
    };
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t m = 0;
        // The first byte goes lowest, whatever the byte order of the processor.
        for (std::size_t k = 0; k < 8; ++k) m |= byte_at(i + k) << (8 * k);
        s.compress(m);
    }
    // The last word holds the up to seven bytes left over and, in its top byte, the length modulo
    // 256, terminator included. "ab" with a terminator gives 0x0300000000FF6261.
    std::uint64_t last = static_cast<std::uint64_t>(length & 0xFF) << 56;
    for (std::size_t k = 0; i + k < length; ++k) last |= byte_at(i + k) << (8 * k);
    s.compress(last);
    s.v2 ^= 0xFF;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tolvan
