// Book covers: one image per book under assets/covers, named by the book id.

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "manuscript/manuscript_internal.hpp"
#include "shell/paths.hpp"
#include "store/database.hpp"
#include "util/atomic_file.hpp"

namespace tolvan::manuscript {
namespace fs = std::filesystem;
using store::Row;

namespace {

constexpr std::string_view kCoversFolder = "assets/covers";

// The text after the last full stop of the file name, lower-cased.
std::string extension_of(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    return to_lower_full(name.substr(dot + 1));
}

bool is_supported(std::string_view ext) {
    return std::ranges::find(SUPPORTED_IMAGE_EXTENSIONS, ext) != std::end(SUPPORTED_IMAGE_EXTENSIONS);
}

Result<void> set_book_cover_image(Connection& conn, std::string_view book_id, std::string_view cover_image) {
    auto done = conn.execute(
        "UPDATE books SET cover_image = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?1", book_id,
        cover_image);
    if (!done) return fail(done.error());
    return {};
}

// The id names the cover's file, so it must be a UUID of a book that exists
// before any file is touched.
Result<void> check_book(Connection& conn, std::string_view book_id) {
    if (!is_project_id(book_id)) return fail(AppError::invalid(fmt::format("Invalid book id: {}", book_id)));
    auto found = conn.query_one(
        "SELECT id FROM books WHERE id = ?1", [](const Row& row) { return row.required_text(0); }, book_id);
    if (!found) return fail(found.error());
    return {};
}

void remove_cover_files(const fs::path& covers, std::string_view book_id) {
    for (auto ext : SUPPORTED_IMAGE_EXTENSIONS) {
        std::error_code ignored;
        fs::remove(covers / fmt::format("{}.{}", book_id, ext), ignored);
    }
}

Result<json> upload_book_cover(const CommandContext&, std::string project_id, std::string book_id,
                               std::string source_path) {
    const fs::path source(source_path);
    std::error_code ec;
    const auto status = fs::status(source, ec);
    if (ec || !fs::exists(status)) return fail(AppError::not_found(source_path));
    const std::string ext = extension_of(source);
    if (!is_supported(ext)) {
        return fail(AppError::invalid(fmt::format("Unsupported image format '.{}'. Use jpg, png, gif, or webp.", ext)));
    }
    const auto size = fs::file_size(source, ec);
    if (ec) return fail(AppError::io(ec.message()));
    if (size > MAX_BOOK_COVER_BYTES) {
        return fail(AppError::invalid(fmt::format("Image is too large ({:.1f} MB). Maximum size is 5 MB.",
                                                  static_cast<double>(size) / 1048576.0)));
    }

    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    if (auto ok = check_book(*conn, book_id); !ok) return fail(ok.error());

    const fs::path covers = *dir / kCoversFolder;
    fs::create_directories(covers, ec);
    if (ec) return fail(AppError::io(ec.message()));
    remove_cover_files(covers, book_id);
    const std::string file_name = fmt::format("{}.{}", book_id, ext);
    if (auto copied = copy_file_atomic(source, covers / file_name); !copied) return fail(copied.error());
    const std::string relative = fmt::format("{}/{}", kCoversFolder, file_name);
    if (auto stored = set_book_cover_image(*conn, book_id, relative); !stored) return fail(stored.error());
    return relative;
}

Result<json> delete_book_cover(const CommandContext&, std::string project_id, std::string book_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    if (auto ok = check_book(*conn, book_id); !ok) return fail(ok.error());
    remove_cover_files(*dir / kCoversFolder, book_id);
    if (auto stored = set_book_cover_image(*conn, book_id, ""); !stored) return fail(stored.error());
    return nullptr;
}

// A stored cover path is only followed when it names a file in assets/covers.
bool is_cover_path(std::string_view stored) {
    const fs::path relative(stored);
    if (relative.has_root_path()) return false;
    for (const auto& part : relative) {
        if (part == "..") return false;
    }
    auto it = relative.begin();
    return it != relative.end() && *it == "assets" && ++it != relative.end() && *it == "covers" &&
           ++it != relative.end() && std::next(it) == relative.end();
}

Result<json> get_book_cover_path(const CommandContext&, std::string project_id, std::string book_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto books = query_all_books(*conn);
    if (!books) return fail(books.error());
    auto book = std::ranges::find(*books, book_id, &Book::id);
    if (book == books->end() || book->cover_image.empty() || !is_cover_path(book->cover_image)) return "";
    const fs::path file = *dir / book->cover_image;
    std::error_code ec;
    if (!fs::exists(fs::status(file, ec))) return "";
    return file.string();
}

}  // namespace

void detail::register_cover_commands(CommandTable& table) {
    table.sync("upload_book_cover", upload_book_cover, "projectId", "bookId", "sourcePath");
    table.sync("delete_book_cover", delete_book_cover, "projectId", "bookId");
    table.sync("get_book_cover_path", get_book_cover_path, "projectId", "bookId");
}

}  // namespace tolvan::manuscript
