#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <pugixml.hpp>
#include <system_error>

#include "import/source_readers.hpp"
#include "import/text_util.hpp"
#include "util/zip.hpp"

namespace tolvan::importer {

namespace {

std::string_view local_name(const char* name) {
    std::string_view n(name);
    if (const auto colon = n.find(':'); colon != std::string_view::npos) n.remove_prefix(colon + 1);
    return n;
}

int style_level(const pugi::xml_node& element) {
    for (const auto& attribute : element.attributes()) {
        if (local_name(attribute.name()) == "val") return docx_heading_level(attribute.value());
    }
    return 0;
}

class DocxWalker {
public:
    std::string run(const pugi::xml_document& doc) {
        // Iterative, so a deeply nested document cannot exhaust the stack.
        pugi::xml_node node = doc.first_child();
        while (node) {
            const bool has_children = static_cast<bool>(node.first_child());
            enter(node, has_children);
            if (has_children) {
                node = node.first_child();
                continue;
            }
            while (node && !node.next_sibling()) {
                node = node.parent();
                if (!node || node == doc) return finish();
                leave(node);
            }
            if (node) node = node.next_sibling();
        }
        return finish();
    }

private:
    void enter(const pugi::xml_node& node, bool has_children) {
        if (node.type() == pugi::node_pcdata) {
            if (taking_) paragraph_ += node.value();
            return;
        }
        if (node.type() != pugi::node_element) return;
        const auto name = local_name(node.name());
        if (!has_children) {
            // An empty element: only these three say something.
            if (suppressed_ > 0) return;
            if (name == "pStyle")
                level_ = style_level(node);
            else if (name == "br")
                paragraph_ += '\n';
            else if (name == "tab")
                paragraph_ += '\t';
            return;
        }
        if (name == "p") {
            paragraph_.clear();
            level_ = 0;
        } else if (name == "t") {
            if (suppressed_ == 0) taking_ = true;
        } else if (name == "del" || name == "moveFrom") {
            ++suppressed_;
        } else if (name == "pStyle" && suppressed_ == 0) {
            level_ = style_level(node);
        }
    }

    void leave(const pugi::xml_node& node) {
        if (node.type() != pugi::node_element) return;
        const auto name = local_name(node.name());
        if (name == "t") {
            taking_ = false;
        } else if (name == "del" || name == "moveFrom") {
            if (suppressed_ > 0) --suppressed_;
        } else if (name == "p") {
            const auto text = trim(paragraph_);
            if (!text.empty()) {
                out_.append(static_cast<std::size_t>(level_), '#');
                if (level_ > 0) out_ += ' ';
                out_ += text;
            }
            out_ += "\n\n";
        }
    }

    std::string finish() { return squeeze_blank_lines(trim(out_)); }

    std::string out_;
    std::string paragraph_;
    int level_ = 0;
    int suppressed_ = 0;
    bool taking_ = false;
};

// The one member that holds the text of a Word document.
std::optional<std::uint64_t> open_docx_document_entry(const zip::ZipReader& archive) {
    const std::uint64_t count = archive.entry_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = archive.entry(i);
        if (entry && entry->name == "word/document.xml") return i;
    }
    return std::nullopt;
}

}  // namespace

int docx_heading_level(std::string_view style_value) {
    std::string value;
    for (const char c : style_value) value.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    if (value == "title") return 1;
    if (!value.starts_with("heading")) return 0;
    const auto rest = trim(std::string_view(value).substr(7));
    if (rest == "1") return 1;
    if (rest == "2") return 2;
    if (rest == "3") return 3;
    return 0;
}

ReadResult docx_xml_to_text(std::string_view xml) {
    if (xml.starts_with("\xEF\xBB\xBF")) xml.remove_prefix(3);
    if (!is_valid_utf8(xml)) return std::unexpected("Failed to read document.xml: stream did not contain valid UTF-8");
    pugi::xml_document doc;
    const auto parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!parsed) {
        return std::unexpected(
            fmt::format("Failed to parse DOCX content: {} at byte {}", parsed.description(), parsed.offset));
    }
    return DocxWalker().run(doc);
}

ReadResult read_docx_document(const std::filesystem::path& path) {
    {
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            return std::unexpected(fmt::format("Failed to open DOCX file: {}",
                                               std::make_error_code(static_cast<std::errc>(errno)).message()));
        }
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::unexpected(fmt::format("Failed to open DOCX file: {}", ec.message()));
    if (size > kMaxDocxFileBytes) {
        return std::unexpected(fmt::format("Failed to open DOCX file: the file is larger than the {} MiB import limit",
                                           kMaxDocxFileBytes >> 20));
    }
    auto archive = zip::ZipReader::open(path);
    if (!archive) return std::unexpected(fmt::format("Failed to read DOCX archive: {}", archive.error().text()));
    if (archive->entry_count() > kMaxDocxEntries) {
        return std::unexpected(fmt::format("Failed to read DOCX archive: more than {} entries", kMaxDocxEntries));
    }
    const auto entry = open_docx_document_entry(*archive);
    if (!entry) return std::unexpected("Invalid DOCX file (missing word/document.xml)");
    std::string xml;
    // Read in pieces so that a member that inflates without end (a zip bomb)
    // is stopped at the limit instead of filling memory.
    auto read = archive->read(*entry, [&](std::string_view chunk) -> Result<void> {
        if (xml.size() + chunk.size() > kMaxDocxXmlBytes) {
            return fail(AppError::io(
                fmt::format("the document text is larger than the {} MiB import limit", kMaxDocxXmlBytes >> 20)));
        }
        xml.append(chunk);
        return {};
    });
    if (!read) return std::unexpected(fmt::format("Failed to read document.xml: {}", read.error().text()));
    return docx_xml_to_text(xml);
}

}  // namespace tolvan::importer
