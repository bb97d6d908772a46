// The stored assistant message: its metadata comments and its visible text,
// and the replay of a text the panel has not seen stream.

#include "chat/chat_internal.hpp"
#include "engine/text_helpers.hpp"

namespace tolvan::chat {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::string metadata_comment(std::string_view tag, const json& value) {
    auto text = engine::dump_json(value);
    // ">" only occurs inside JSON strings, where "\u003e" reads back the same.
    replace_all(text, "-->", "--\\u003e");
    std::string out = "<!--";
    out += tag;
    out += ':';
    out += text;
    out += "-->";
    return out;
}

std::string defuse_metadata_markers(std::string_view text) {
    std::string out(text);
    // "<!-- tag:" is still an invisible comment when rendered, but no reader
    // of the metadata takes it for one of ours.
    for (const auto tag : kMetadataTags) {
        const auto marker = "<!--" + std::string(tag) + ":";
        replace_all(out, marker, "<!-- " + std::string(tag) + ":");
    }
    return out;
}

std::vector<std::pair<std::string, json>> read_metadata_block(std::string_view content) {
    std::vector<std::pair<std::string, json>> out;
    for (;;) {
        const auto start = content.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos) break;
        auto rest = content.substr(start);
        if (!rest.starts_with("<!--")) break;
        const auto colon = rest.find(':');
        const auto end = rest.find("-->");
        if (colon == std::string_view::npos || end == std::string_view::npos || colon > end) break;
        const std::string tag(rest.substr(4, colon - 4));
        if (std::ranges::find(kMetadataTags, tag) == kMetadataTags.end()) break;
        auto value = json::parse(rest.substr(colon + 1, end - colon - 1), nullptr, false);
        if (value.is_discarded()) break;
        out.emplace_back(tag, std::move(value));
        content = rest.substr(end + 3);
    }
    return out;
}

std::vector<std::string> replay_groups(std::string_view text) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < text.size();) {
        const auto space = text.find(' ', start);
        const auto end = space == std::string_view::npos ? text.size() : space + 1;
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    std::vector<std::string> groups;
    for (std::size_t i = 0; i < pieces.size(); i += 8) {
        std::string group;
        for (std::size_t j = i; j < std::min(i + 8, pieces.size()); ++j) group += pieces[j];
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace tolvan::chat
