// Book covers: one image per book under assets/covers, named by the book id.

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "manuscript/manuscript_internal.hpp"
#include "shell/paths.hpp"
#include "store/with_db.hpp"
#include "util/image_file.hpp"

namespace tolvan::manuscript {
namespace fs = std::filesystem;
using store::Row;

namespace {

// This prefix is also written into the database with each cover. is_cover_path spells out the same
// two folders, so a change here needs one there, and stored paths would no longer match.
constexpr std::string_view kCoversFolder = "assets/covers";

// An empty cover_image means that the book has no cover; get_book_cover_path tests for it.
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
    // The form is tested first, so a malformed id never becomes part of a file name.
    if (!is_project_id(book_id)) return fail(AppError::invalid(fmt::format("Invalid book id: {}", book_id)));
    // Only the success of the lookup matters; the id it returns is not used.
    auto found = conn.query_one(
        "SELECT id FROM books WHERE id = ?1", [](const Row& row) { return row.required_text(0); }, book_id);
    if (!found) return fail(found.error());
    return {};
}

Result<json> upload_book_cover(const CommandContext&, std::string project_id, std::string book_id,
                               std::string source_path) {
    const fs::path source(source_path);
    // The source is checked before the project is opened, so an unfit image fails early. The limit
    // of 5,242,880 bytes is 5 MiB, and it is passed on to store_image as well.
    auto ext = check_image_source(source, MAX_BOOK_COVER_BYTES);
    if (!ext) return fail(ext.error());

    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = check_book(c, book_id); !ok) return fail(ok.error());

        // The callback records the final file name in the book's row and hands a database failure
        // back to store_image. The row and the answer to the caller both hold the path relative to
        // the project.
        auto stored = store_image(
            *dir / kCoversFolder, book_id, source, *ext, MAX_BOOK_COVER_BYTES, [&](const std::string& file_name) {
                return set_book_cover_image(c, book_id, fmt::format("{}/{}", kCoversFolder, file_name));
            });
        if (!stored) return fail(stored.error());
        return fmt::format("{}/{}", kCoversFolder, *stored);
    });
}

Result<json> delete_book_cover(const CommandContext&, std::string project_id, std::string book_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        if (auto ok = check_book(c, book_id); !ok) return fail(ok.error());
        // If the update after this fails, the row still names a removed file; get_book_cover_path
        // copes with that by answering with an empty string.
        remove_images_of(*dir / kCoversFolder, book_id);
        if (auto stored = set_book_cover_image(c, book_id, ""); !stored) return fail(stored.error());
        return nullptr;
    });
}

// A stored cover path is only followed when it names a file in assets/covers.
bool is_cover_path(std::string_view stored) {
    const fs::path relative(stored);
    // Joining a rooted path to the project directory with "/" would discard the directory.
    if (relative.has_root_path()) return false;
    for (const auto& part : relative) {
        // Without this, "assets/covers/.." would pass the three-part test below and lead to the
        // parent folder.
        if (part == "..") return false;
    }
    auto it = relative.begin();
    // Accepts three parts, the first two fixed. The steps rely on && going left to right, each
    // ++it being checked against the end before use. "assets/covers/a.png" passes;
    // "assets/covers/x/a.png" fails, as a part follows the third.
    return it != relative.end() && *it == "assets" && ++it != relative.end() && *it == "covers" &&
           ++it != relative.end() && std::next(it) == relative.end();
}

Result<json> get_book_cover_path(const CommandContext&, std::string project_id, std::string book_id) {
    auto dir = project_dir(project_id);
    if (!dir) return fail(dir.error());
    return store::with_db(project_id, [&](Connection& c) -> Result<json> {
        auto books = query_all_books(c);
        if (!books) return fail(books.error());
        auto book = std::ranges::find(*books, book_id, &Book::id);
        // An unknown book, a book without a cover and a refused path all give an empty string and
        // no error, unlike the other two commands, which fail on an unknown book.
        if (book == books->end() || book->cover_image.empty() || !is_cover_path(book->cover_image)) return "";
        const fs::path file = *dir / book->cover_image;
        std::error_code ec;
        // The error_code overload reports a failed lookup without throwing. A file that has gone
        // missing counts as no cover.
        if (!fs::exists(fs::status(file, ec))) return "";
        return file.string();
    });
}

}  // namespace

void detail::register_cover_commands(CommandTable& table) {
    table.sync("upload_book_cover", upload_book_cover, "projectId", "bookId", "sourcePath");
    table.sync("delete_book_cover", delete_book_cover, "projectId", "bookId");
    table.sync("get_book_cover_path", get_book_cover_path, "projectId", "bookId");
}

}  // namespace tolvan::manuscript
