#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/file_io.hpp"
#include "util/text_decoding.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer {

namespace {

// A .txt or .md file whose bytes are no text in any encoding.
constexpr std::string_view kNotTextText =
    "it is not a text file but binary data, such as a picture, a program or a document saved in another format";

// The whole file, or the system's reason; files over `limit` are refused.
std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path, std::uint64_t limit) {
    auto bytes = read_file(path, limit);
    if (bytes) return std::move(*bytes);
    if (bytes.error() == std::errc::is_a_directory) return std::unexpected(std::string("Is a directory (os error 21)"));
    if (bytes.error() == std::errc::file_too_large) {
        return std::unexpected(fmt::format("the file is larger than the {} MiB import limit", limit >> 20));
    }
    return std::unexpected(bytes.error().message());
}

}  // namespace

std::string too_many_elements_text() {
    return fmt::format("the document has more than {} million XML elements, the import limit",
                       kMaxXmlElements / 1'000'000);
}

std::string too_long_tag_text() {
    return fmt::format("the document has an XML tag longer than {} MiB, the import limit", kMaxXmlTokenBytes >> 20);
}

std::string too_deep_text() {
    return fmt::format("the document nests XML elements more than {} deep, the import limit", kMaxXmlDepth);
}

std::string too_many_paragraphs_text() {
    return fmt::format("the document has more than {} million paragraphs, the import limit",
                       kMaxParagraphs / 1'000'000);
}

std::string too_much_text_text() {
    return fmt::format("the document's text is larger than the {} MiB import limit", kMaxImportTextBytes >> 20);
}

std::string file_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return lower_ascii(std::string_view(name).substr(dot + 1));
}

namespace {

ReadResult read_by_extension(const std::filesystem::path& path, const std::string& ext, const ReadControl& control) {
    if (ext == "txt" || ext == "md") {
        auto bytes = read_bytes(path, kMaxTextFileBytes);
        if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}", bytes.error()));
        auto decoded = decode_text_file(*bytes);
        if (!decoded) return std::unexpected(std::string(kNotTextText));
        return protect_literal_markers(ext == "md" ? unescape_markdown(decoded->text) : decoded->text);
    }
    if (ext == "rtf") {
        auto bytes = read_bytes(path, kMaxTextFileBytes);
        if (!bytes) return std::unexpected(fmt::format("Failed to read RTF file: {}", bytes.error()));
        return rtf_to_text(*bytes, control);
    }
    if (ext == "pdf") return read_pdf_document(path, control);
    if (ext == "docx") return read_docx_document(path, control);
    return std::unexpected(fmt::format("Unsupported file type: .{}", ext));
}

}  // namespace

ReadResult read_source_document(const std::filesystem::path& path, const ReadControl& control) {
    std::string ext = file_extension(path);
    if (!is_valid_utf8(ext)) ext.clear();
    auto text = read_by_extension(path, ext, control);
    if (!text) return text;
    // A NUL is no part of prose, and no command takes a text that holds one:
    // the imported text would be refused when the project is made from it.
    std::erase(*text, '\0');
    // Nor is a byte-order mark, wherever a reader met one: it would stick to a title.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text->find(kByteOrderMark) != std::string::npos) *text = replace_all(*text, kByteOrderMark, "");
    // The e-book frame is cut from what every reader gives, whatever the format.
    *text = cut_ebook_frame(*text);
    return text;
}

}  // namespace tolvan::importer
