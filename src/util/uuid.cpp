/*
 * Makes random version 4 UUIDs as lower-case text, singly through libuuid or in batches from one
 * pool of system random bytes. When the pool cannot be filled, the batch takes all its ids from
 * new_uuid.
 */
#include "util/uuid.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstring>

namespace tolvan {

std::string new_uuid() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

std::vector<std::string> new_uuids(std::size_t count) {
    std::vector<std::string> ids;
    ids.reserve(count);
    std::vector<unsigned char> bytes(count * sizeof(uuid_t));
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `got`.
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (got < bytes.size()) {
            // The system would not give the bytes: libuuid finds its own.
            ids.push_back(new_uuid());
            continue;
        }
        uuid_t id;
        std::memcpy(id, bytes.data() + i * sizeof(uuid_t), sizeof(uuid_t));
        // Six bits are fixed and the rest stay random: FF becomes 4F here and BF in byte 8.
        id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
        id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
        char text[37];
        uuid_unparse_lower(id, text);
        ids.emplace_back(text);
    }
    return ids;
}

}  // namespace tolvan
