#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "import/source_readers.hpp"
#include "import/text_util.hpp"

namespace tolvan::importer {

namespace {

// The whole file, or the system's reason; files over `limit` are refused.
std::expected<std::string, std::string> read_bytes(const std::filesystem::path& path, std::uint64_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::make_error_code(static_cast<std::errc>(errno)).message());
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::unexpected(std::string("Is a directory (os error 21)"));
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (size > limit)
        return std::unexpected(fmt::format("the file is larger than the {} MiB import limit", limit >> 20));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (static_cast<std::uint64_t>(in.gcount()) != size) return std::unexpected(std::string("short read"));
    return bytes;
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
