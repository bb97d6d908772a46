#include "index/wordpiece.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <cstdlib>

#include "index/utf8_text.hpp"
#include "shell/command_table.hpp"
#include "util/file_io.hpp"

namespace tolvan::index::detail {

namespace {

bool is_bert_white_space(char32_t c) { return text::is_white_space(c); }

bool is_other(char32_t c) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF || category == UTF8PROC_CATEGORY_CS ||
           category == UTF8PROC_CATEGORY_CO || category == UTF8PROC_CATEGORY_CN;
}

bool is_control(char32_t c) { return c != '\t' && c != '\n' && c != '\r' && is_other(c); }

bool is_punctuation(char32_t c) {
    if (c < 0x80)
        return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category >= UTF8PROC_CATEGORY_PC && category <= UTF8PROC_CATEGORY_PO;
}

bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

std::vector<char32_t> decode_all(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t c = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                        static_cast<utf8proc_ssize_t>(s.size() - i), &c);
        if (n <= 0) {
            out.push_back(0xFFFD);
            ++i;
        } else {
            out.push_back(static_cast<char32_t>(c));
            i += static_cast<std::size_t>(n);
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::from_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::unexpected(fmt::format("No such file: {}", file.string()));
    }
    return from_json_text(tolvan::read_file(file).value_or(std::string()));
}

std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::from_json_text(std::string_view text) {
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::unexpected("tokenizer.json is not a JSON object");
    WordPieceTokenizer t;
    try {
        const auto& model = doc.at("model");
        if (model.value("type", std::string()) != "WordPiece") {
            return std::unexpected("only WordPiece tokenizers are supported");
        }
        for (auto it = model.at("vocab").begin(); it != model.at("vocab").end(); ++it) {
            t.vocab_.emplace(it.key(), it.value().get<std::uint32_t>());
        }
        t.prefix_ = model.value("continuing_subword_prefix", std::string("##"));
        t.max_word_chars_ = model.value("max_input_chars_per_word", std::size_t{100});
        const auto unk = model.value("unk_token", std::string("[UNK]"));
        const auto find = [&](const std::string& token) -> std::expected<std::uint32_t, std::string> {
            const auto found = t.vocab_.find(token);
            if (found == t.vocab_.end()) return std::unexpected(fmt::format("the vocabulary has no {}", token));
            return found->second;
        };
        auto unk_id = find(unk);
        auto cls_id = find("[CLS]");
        auto sep_id = find("[SEP]");
        if (!unk_id) return std::unexpected(unk_id.error());
        if (!cls_id) return std::unexpected(cls_id.error());
        if (!sep_id) return std::unexpected(sep_id.error());
        t.unk_id_ = *unk_id;
        t.cls_id_ = *cls_id;
        t.sep_id_ = *sep_id;
        if (doc.contains("normalizer") && doc["normalizer"].is_object()) {
            const auto& n = doc["normalizer"];
            t.clean_text_ = n.value("clean_text", true);
            t.chinese_chars_ = n.value("handle_chinese_chars", true);
            t.lowercase_ = n.value("lowercase", true);
            t.strip_accents_ = n.contains("strip_accents") && n["strip_accents"].is_boolean()
                                   ? n["strip_accents"].get<bool>()
                                   : t.lowercase_;
        }
        if (doc.contains("added_tokens") && doc["added_tokens"].is_array()) {
            for (const auto& added : doc["added_tokens"]) {
                t.added_.emplace_back(added.at("content").get<std::string>(), added.at("id").get<std::uint32_t>());
            }
        }
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return t;
}

std::string WordPieceTokenizer::normalize(std::string_view input) const {
    std::string s;
    s.reserve(input.size());
    for (char32_t c : decode_all(input)) {
        if (clean_text_) {
            if (c == 0 || c == 0xFFFD || is_control(c)) continue;
            if (is_bert_white_space(c)) c = ' ';
        }
        if (chinese_chars_ && is_cjk(c)) {
            s += ' ';
            append_utf8(s, c);
            s += ' ';
        } else {
            append_utf8(s, c);
        }
    }
    if (strip_accents_) {
        utf8proc_uint8_t* decomposed = nullptr;
        const auto n =
            utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                         &decomposed, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
        if (n >= 0 && decomposed) {
            std::string_view nfd(reinterpret_cast<const char*>(decomposed), static_cast<std::size_t>(n));
            std::string kept;
            kept.reserve(nfd.size());
            for (char32_t c : decode_all(nfd)) {
                if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) != UTF8PROC_CATEGORY_MN) append_utf8(kept, c);
            }
            s = std::move(kept);
        }
        std::free(decomposed);
    }
    if (lowercase_) {
        std::string lower;
        lower.reserve(s.size());
        for (char32_t c : decode_all(s)) {
            if (c == 0x130) {  // İ lower-cases to two characters
                lower += 'i';
                append_utf8(lower, 0x307);
            } else {
                append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
            }
        }
        s = std::move(lower);
    }
    return s;
}

std::vector<std::string> WordPieceTokenizer::pre_tokenize(std::string_view text) const {
    std::vector<std::string> words;
    std::string current;
    for (char32_t c : decode_all(normalize(text))) {
        if (is_bert_white_space(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else if (is_punctuation(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
            std::string single;
            append_utf8(single, c);
            words.push_back(std::move(single));
        } else {
            append_utf8(current, c);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

void WordPieceTokenizer::word_pieces(std::string_view word, std::vector<std::uint32_t>& out) const {
    // Character starts, so that pieces never split a character.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < word.size(); i += text::char_length(word, i)) starts.push_back(i);
    if (starts.size() > max_word_chars_) {
        out.push_back(unk_id_);
        return;
    }
    starts.push_back(word.size());
    const std::size_t first = out.size();
    std::size_t start = 0;  // index into starts
    std::string candidate;
    while (start + 1 < starts.size()) {
        std::size_t end = starts.size() - 1;
        bool found = false;
        while (end > start) {
            candidate.assign(start > 0 ? prefix_ : std::string());
            candidate.append(word.substr(starts[start], starts[end] - starts[start]));
            if (const auto it = vocab_.find(candidate); it != vocab_.end()) {
                out.push_back(it->second);
                found = true;
                break;
            }
            --end;
        }
        if (!found) {
            out.resize(first);
            out.push_back(unk_id_);
            return;
        }
        start = end;
    }
}

void WordPieceTokenizer::encode_plain(std::string_view text, std::vector<std::uint32_t>& out) const {
    for (const auto& word : pre_tokenize(text)) word_pieces(word, out);
}

std::vector<std::uint32_t> WordPieceTokenizer::encode(std::string_view text, std::size_t max_length) const {
    std::vector<std::uint32_t> tokens;
    // Special tokens in the raw text stand for themselves; the rest is normalised.
    std::size_t plain_start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::pair<std::string, std::uint32_t>* match = nullptr;
        for (const auto& added : added_) {
            if (!added.first.empty() && text.substr(i).starts_with(added.first) &&
                (!match || added.first.size() > match->first.size())) {
                match = &added;
            }
        }
        if (!match) {
            ++i;
            continue;
        }
        encode_plain(text.substr(plain_start, i - plain_start), tokens);
        tokens.push_back(match->second);
        i += match->first.size();
        plain_start = i;
    }
    encode_plain(text.substr(plain_start), tokens);
    const std::size_t room = max_length >= 2 ? max_length - 2 : 0;
    if (tokens.size() > room) tokens.resize(room);
    std::vector<std::uint32_t> ids;
    ids.reserve(tokens.size() + 2);
    ids.push_back(cls_id_);
    ids.insert(ids.end(), tokens.begin(), tokens.end());
    ids.push_back(sep_id_);
    return ids;
}

}  // namespace tolvan::index::detail
