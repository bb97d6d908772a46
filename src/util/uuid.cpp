#include "util/uuid.hpp"

#include <uuid/uuid.h>

namespace tolvan {

std::string new_uuid() {
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

}  // namespace tolvan
