/*
 * Turns text into token ids using a vocabulary and settings read once from JSON. Loading either
 * yields a complete tokenizer or an error string; after that the encoding methods are const and
 * only read its state. `encode` looks for added tokens in the raw text and hands the stretches
 * between them to `encode_plain`, which normalises, splits into words and looks up pieces,
 * appending to one shared id vector. Cutting to length and adding the outer special ids come last,
 * so they work on ids and not on text.
 */
#include "index/wordpiece.hpp"

#include <fmt/format.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <optional>

#include "shell/command_table.hpp"
#include "util/file_io.hpp"
#include "util/unicode.hpp"

namespace tolvan::index::detail {

namespace {

bool is_bert_white_space(char32_t c) { return is_white_space(c); }

// ICU gives each general category its own bit, so a single AND tests a character against several
// categories.
bool in_categories(char32_t c, std::uint32_t mask) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0; }

// Cc, Cf, Cs, Co and Cn.
bool is_other(char32_t c) { return in_categories(c, U_GC_C_MASK); }

// Tab, line feed and carriage return are control characters by category but are let through here,
// so that `normalize` can turn them into spaces. Dropped instead, "a", tab, "b" would join into
// "ab".
bool is_control(char32_t c) { return c != '\t' && c != '\n' && c != '\r' && is_other(c); }

// The ASCII ranges take in symbols such as `$`, `+` and `^`, which Unicode does not class as
// punctuation. Beyond ASCII only the punctuation categories count.
bool is_punctuation(char32_t c) {
    if (c < 0x80)
        return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
               (c >= 0x7B && c <= 0x7E);
    return in_categories(c, U_GC_P_MASK);
}

// Covers ideograph blocks only. Hiragana, Katakana and Hangul lie outside these ranges and are not
// spaced apart.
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
        const auto c = decode_utf8(s, i);
        out.push_back(c.code);
        i += c.length;
    }
    return out;
}

// Canonical decomposition (NFD); none when the normaliser is not at hand.
std::optional<std::string> decomposed(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    // The normaliser is a shared instance owned by ICU and must not be deleted.
    if (U_FAILURE(status) || !nfd) return std::nullopt;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(s.size()));
    nfd->normalizeUTF8(0, icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

}  // namespace

// A path that is not a regular file has its own message. A file that cannot be read becomes empty
// text and fails in `from_json_text` as not being a JSON object.
std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::from_file(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::unexpected(fmt::format("No such file: {}", file.string()));
    }
    return from_json_text(tolvan::read_file(file).value_or(std::string()));
}

std::expected<WordPieceTokenizer, std::string> WordPieceTokenizer::from_json_text(std::string_view text) {
    const json doc = json::parse(text, nullptr, false);
    // Malformed text parses to a discarded value, which is not an object either, so this one check
    // covers both cases.
    if (!doc.is_object()) return std::unexpected("tokenizer.json is not a JSON object");
    WordPieceTokenizer t;
    // Missing keys and values of the wrong type throw inside this block. The handler turns them
    // into an error string, and the half-filled tokenizer is never returned.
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
        // All three ids must exist, since `word_pieces` and `encode` emit them without a further
        // check.
        auto unk_id = find(unk);
        auto cls_id = find("[CLS]");
        auto sep_id = find("[SEP]");
        if (!unk_id) return std::unexpected(unk_id.error());
        if (!cls_id) return std::unexpected(cls_id.error());
        if (!sep_id) return std::unexpected(sep_id.error());
        t.unk_id_ = *unk_id;
        t.cls_id_ = *cls_id;
        t.sep_id_ = *sep_id;
        // Without a normaliser object the defaults of the class stay in force. `contains` has to
        // come first, because `operator[]` on a const JSON object requires the key to exist.
        if (doc.contains("normalizer") && doc["normalizer"].is_object()) {
            const auto& n = doc["normalizer"];
            t.clean_text_ = n.value("clean_text", true);
            t.chinese_chars_ = n.value("handle_chinese_chars", true);
            t.lowercase_ = n.value("lowercase", true);
            // An absent or null setting follows `lowercase_`, which therefore has to be read
            // before this.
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
        // The added spaces make `pre_tokenize` cut each ideograph out as a word of its own: "ab中c"
        // becomes "ab 中 c".
        if (chinese_chars_ && is_cjk(c)) {
            s += ' ';
            append_utf8(s, c);
            s += ' ';
        } else {
            append_utf8(s, c);
        }
    }
    // Decomposition splits é into e and a combining accent of category Mn, and dropping the accent
    // leaves e. If ICU cannot decompose, the text goes on unchanged.
    if (strip_accents_) {
        if (const auto nfd = decomposed(s)) {
            std::string kept;
            kept.reserve(nfd->size());
            for (char32_t c : decode_all(*nfd)) {
                if (!in_categories(c, U_GC_MN_MASK)) append_utf8(kept, c);
            }
            s = std::move(kept);
        }
    }
    if (lowercase_) {
        std::string lower;
        lower.reserve(s.size());
        for (char32_t c : decode_all(s)) {
            if (c == 0x130) {  // İ lower-cases to two characters
                lower += 'i';
                append_utf8(lower, 0x307);
            } else {
                append_utf8(lower, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
            }
        }
        s = std::move(lower);
    }
    return s;
}

// White space ends a word and is dropped; punctuation ends a word and becomes one itself. "don't
// stop" gives "don", "'", "t" and "stop".
std::vector<std::string> WordPieceTokenizer::pre_tokenize(std::string_view text) const {
    std::vector<std::string> words;
    std::string current;
    for (char32_t c : decode_all(normalize(text))) {
        if (is_bert_white_space(c)) {
            if (!current.empty()) words.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // word is collected.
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

// Takes the longest vocabulary entry at each position, shrinking from the right. With "play" and
// "##ing" known, "playing" fails as a whole, shrinks to "play", and the rest is looked up as
// "##ing".
void WordPieceTokenizer::word_pieces(std::string_view word, std::vector<std::uint32_t>& out) const {
    // Character starts, so that pieces never split a character.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < word.size(); i += decode_utf8(word, i).length) starts.push_back(i);
    if (starts.size() > max_word_chars_) {
        out.push_back(unk_id_);
        return;
    }
    // The end of the word closes the list, so n characters give n + 1 offsets and `starts[end]` is
    // valid for the last piece. An empty word leaves one entry and the loop does not run.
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
            // One unmatched stretch makes the whole word unknown. Cutting back to `first` removes
            // this word's pieces and keeps the ids of earlier words.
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
            // At one position the longest added token wins, and the first listed on equal length.
            // An empty token has to be skipped: it would match everywhere without moving `i`
            // forward.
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
    // The default of 512 leaves 510 places for the text. The test keeps the unsigned subtraction
    // from wrapping round when `max_length` is 0 or 1; `room` is then 0.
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
