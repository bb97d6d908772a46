#include "util/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace tolvan {

namespace {
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encoding looks up two characters at a time: 12 bits of input each.
constexpr std::array<char, 2 * 4096> kPairs = [] {
    std::array<char, 2 * 4096> pairs{};
    for (std::size_t i = 0; i < 4096; ++i) {
        pairs[2 * i] = kAlphabet[i >> 6];
        pairs[2 * i + 1] = kAlphabet[i & 63];
    }
    return pairs;
}();

// Decoding: one table per place in a group of four, the six bits already
// shifted into place, so a group is four loads and three ors; a character
// outside the alphabet sets a bit no valid group has.
constexpr std::uint32_t kBad = 1u << 24;
using DecodeTable = std::array<std::uint32_t, 256>;
constexpr std::array<DecodeTable, 4> kPlaces = [] {
    std::array<DecodeTable, 4> places{};
    for (std::size_t place = 0; place < 4; ++place) {
        places[place].fill(kBad);
        for (std::size_t i = 0; i < kAlphabet.size(); ++i)
            places[place][static_cast<unsigned char>(kAlphabet[i])] = std::uint32_t(i) << (18 - 6 * place);
    }
    return places;
}();

inline void put_group(char* o, std::uint32_t n) {
    std::memcpy(o, &kPairs[2 * (n >> 12)], 2);
    std::memcpy(o + 2, &kPairs[2 * (n & 0xFFF)], 2);
}

inline std::uint64_t load_big_endian(const unsigned char* in) {
    std::uint64_t v;
    std::memcpy(&v, in, 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
}
}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    const std::size_t size = (bytes.size() + 2) / 3 * 4;
    // The size is returned as computed: GCC 12's library may hand the callback a larger one.
    out.resize_and_overwrite(start + size, [&](char* text, std::size_t) {
        char* o = text + start;
        const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
        std::size_t i = 0;
        // Six bytes from one eight-byte load while eight remain.
        for (; i + 8 <= bytes.size(); i += 6, o += 8) {
            const std::uint64_t v = load_big_endian(in + i);
            put_group(o, std::uint32_t(v >> 40));
            put_group(o + 4, std::uint32_t(v >> 16) & 0xFFFFFF);
        }
        for (; i + 3 <= bytes.size(); i += 3, o += 4)
            put_group(o, (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2]);
        if (const std::size_t rest = bytes.size() - i; rest > 0) {
            const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
            put_group(o, v);
            o[3] = '=';
            if (rest == 1) o[2] = '=';
        }
        return start + size;
    });
}

std::string encode_base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 == 0 && text.ends_with('=')) text.remove_suffix(text.ends_with("==") ? 2 : 1);
    if (text.size() % 4 == 1) return std::nullopt;
    const std::size_t size = text.size() / 4 * 3 + (text.size() % 4 == 0 ? 0 : text.size() % 4 - 1);
    std::string out;
    std::uint32_t bad = 0;
    out.resize_and_overwrite(size, [&](char* o, std::size_t) {
        const auto* in = reinterpret_cast<const unsigned char*>(text.data());
        const auto& [p0, p1, p2, p3] = kPlaces;
        const auto group = [&](std::size_t at) {
            return p0[in[at]] | p1[in[at + 1]] | p2[in[at + 2]] | p3[in[at + 3]];
        };
        std::size_t i = 0;
        for (; i + 4 <= text.size(); i += 4, o += 3) {
            const std::uint32_t v = group(i);
            bad |= v;
            o[0] = static_cast<char>(v >> 16);
            o[1] = static_cast<char>(v >> 8);
            o[2] = static_cast<char>(v);
        }
        if (const std::size_t rest = text.size() - i; rest > 0) {
            std::uint32_t v = 0;
            for (std::size_t k = 0; k < rest; ++k) v |= kPlaces[k][in[i + k]];
            bad |= v;
            o[0] = static_cast<char>(v >> 16);
            if (rest == 3) o[1] = static_cast<char>(v >> 8);
        }
        return size;
    });
    if (bad & kBad) return std::nullopt;
    return out;
}

}  // namespace tolvan
