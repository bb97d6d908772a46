#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/file_io.hpp"

namespace tolvan::importer {

namespace {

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

std::string file_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return ext;
}

ReadResult read_source_document(const std::filesystem::path& path) {
    std::string ext = file_extension(path);
    if (!is_valid_utf8(ext)) ext.clear();
    if (ext == "txt" || ext == "md") {
        auto bytes = read_bytes(path, kMaxTextFileBytes);
        if (!bytes) return std::unexpected(fmt::format("Failed to read file: {}", bytes.error()));
        if (!is_valid_utf8(*bytes)) return std::unexpected("Failed to read file: stream did not contain valid UTF-8");
        return protect_literal_markers(clean_plain_text(*bytes));
    }
    if (ext == "rtf") {
        auto bytes = read_bytes(path, kMaxTextFileBytes);
        if (!bytes) return std::unexpected(fmt::format("Failed to read RTF file: {}", bytes.error()));
        return protect_literal_markers(rtf_to_text(*bytes));
    }
    if (ext == "pdf") return read_pdf_document(path);
    if (ext == "docx") {
        auto text = read_docx_document(path);
        if (!text) return text;
        return protect_literal_markers(*text);
    }
    return std::unexpected(fmt::format("Unsupported file type: .{}", ext));
}

}  // namespace tolvan::importer
