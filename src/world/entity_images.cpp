// The featured image of a character, location, item or world entry: one file
// per entity under assets/entities, named by the entity id.

#include <fcntl.h>
#include <fmt/format.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "shell/paths.hpp"
#include "util/atomic_file.hpp"
#include "world/world.hpp"
#include "world/world_commands.hpp"
#include "world/world_db.hpp"

namespace tolvan::world::detail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kImagesFolder = "assets/entities";

std::optional<std::string_view> table_of(std::string_view entity_type) {
    if (entity_type == "character") return "characters";
    if (entity_type == "location") return "locations";
    if (entity_type == "item") return "items";
    if (entity_type == "world_entry") return "world_entries";
    return std::nullopt;
}

AppError unknown_type(std::string_view entity_type) {
    return AppError::invalid(fmt::format("Unknown entity type: {}", entity_type));
}

// The id becomes a file name, so only the UUID text form may pass.
Result<void> check_entity_id(std::string_view entity_id) {
    if (!is_project_id(entity_id)) return fail(AppError::invalid(fmt::format("Invalid entity id: {}", entity_id)));
    return {};
}

bool valid_utf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status);
}

// The text after the last dot of the file name, lower-cased; empty when the
// name has no dot, only a leading one, or is not UTF-8.
std::string image_extension(const fs::path& source) {
    const std::string name = source.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!valid_utf8(ext)) return {};
    return unicode_lower(ext);
}

void remove_entity_image_files(const fs::path& folder, std::string_view entity_id,
                               std::string_view keep_extension = {}) {
    for (auto ext : SUPPORTED_IMAGE_EXTENSIONS) {
        if (ext == keep_extension) continue;
        std::error_code ignored;
        fs::remove(folder / fmt::format("{}.{}", entity_id, ext), ignored);
    }
}

Result<void> set_entity_featured_image(Connection& conn, std::string_view entity_type, const std::string& entity_id,
                                       const std::string& value) {
    auto table = table_of(entity_type);
    if (!table) return fail(unknown_type(entity_type));
    // The table name comes from the fixed list above, never from the caller.
    const std::string sql = fmt::format(
        "UPDATE {} SET featured_image = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", *table);
    return discard(conn.execute(sql, entity_id, value));
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

AppError errno_io() { return AppError::io(std::system_category().message(errno)); }

std::string too_large(std::uint64_t size) {
    return fmt::format("Image is too large ({:.1f} MB). Maximum size is 2 MB.", static_cast<double>(size) / 1048576.0);
}

// Reads the whole source, refusing it as soon as it passes the limit: a file
// that grew after its size was checked is never copied past the limit.
Result<std::string> read_limited(const fs::path& source) {
    Fd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(errno_io());
    std::string content;
    char buffer[65536];
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno_io());
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > MAX_ENTITY_IMAGE_BYTES) return fail(AppError::invalid(too_large(content.size())));
    }
    return content;
}

Result<json> upload_entity_image(const std::string& project_id, const std::string& entity_type,
                                 const std::string& entity_id, const std::string& source_path) {
    const fs::path source(source_path);
    std::error_code ec;
    if (!fs::exists(source, ec)) return fail(AppError::not_found(source_path));

    const std::string ext = image_extension(source);
    if (std::ranges::find(SUPPORTED_IMAGE_EXTENSIONS, ext) == SUPPORTED_IMAGE_EXTENSIONS.end()) {
        return fail(AppError::invalid(fmt::format("Unsupported image format '.{}'. Use jpg, png, gif, or webp.", ext)));
    }
    const auto size = fs::file_size(source, ec);
    if (ec) return fail(AppError::io(ec.message()));
    if (size > MAX_ENTITY_IMAGE_BYTES) return fail(AppError::invalid(too_large(size)));
    if (!table_of(entity_type)) return fail(unknown_type(entity_type));
    if (auto checked = check_entity_id(entity_id); !checked) return fail(checked.error());

    auto root = project_dir(project_id);
    if (!root) return fail(root.error());
    const fs::path folder = *root / kImagesFolder;
    fs::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec.message()));

    auto content = read_limited(source);
    if (!content) return fail(content.error());
    const std::string file_name = fmt::format("{}.{}", entity_id, ext);
    // Written aside and renamed into place: the earlier image stays until the
    // new one is whole on disk.
    if (auto written = write_file_atomic(folder / file_name, *content); !written) return fail(written.error());

    const std::string value = fmt::format("{}/{}", kImagesFolder, file_name);
    auto conn = open_db(project_id);
    if (!conn) return fail(conn.error());
    if (auto set = set_entity_featured_image(*conn, entity_type, entity_id, value); !set) return fail(set.error());
    // Only now that the record names the new file do the other extensions go.
    remove_entity_image_files(folder, entity_id, ext);
    return json(value);
}

Result<json> delete_entity_image(const std::string& project_id, const std::string& entity_type,
                                 const std::string& entity_id) {
    if (auto checked = check_entity_id(entity_id); !checked) return fail(checked.error());
    auto root = project_dir(project_id);
    if (!root) return fail(root.error());
    remove_entity_image_files(*root / kImagesFolder, entity_id);
    auto conn = open_db(project_id);
    if (!conn) return fail(conn.error());
    return answer(set_entity_featured_image(*conn, entity_type, entity_id, ""));
}

}  // namespace

void register_image_commands(CommandTable& table) {
    table.sync(
        "upload_entity_image",
        [](const CommandContext&, std::string project_id, std::string entity_type, std::string entity_id,
           std::string source_path) -> Result<json> {
            return upload_entity_image(project_id, entity_type, entity_id, source_path);
        },
        "projectId", "entityType", "entityId", "sourcePath");
    table.sync(
        "delete_entity_image",
        [](const CommandContext&, std::string project_id, std::string entity_type,
           std::string entity_id) -> Result<json> { return delete_entity_image(project_id, entity_type, entity_id); },
        "projectId", "entityType", "entityId");
}

}  // namespace tolvan::world::detail
