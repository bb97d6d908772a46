#pragma once
// The BERT WordPiece tokenizer as tokenizer.json defines it: special tokens
// matched in the raw text, the BERT normaliser (clean-up, CJK spacing, accent
// stripping, lower case), splitting at white space and punctuation, greedy
// longest-match word pieces, and [CLS] ... [SEP] around the result.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvan::index::detail {

class WordPieceTokenizer {
public:
    static std::expected<WordPieceTokenizer, std::string> from_json_text(std::string_view text);
    static std::expected<WordPieceTokenizer, std::string> from_file(const std::filesystem::path& file);

    // Token ids with [CLS] and [SEP], the text's own tokens cut from the end
    // so that the whole encoding holds at most `max_length` ids.
    std::vector<std::uint32_t> encode(std::string_view text, std::size_t max_length = 512) const;

    // The normalised words before word pieces (for tests).
    std::vector<std::string> pre_tokenize(std::string_view text) const;

private:
    std::string normalize(std::string_view text) const;
    void word_pieces(std::string_view word, std::vector<std::uint32_t>& out) const;
    void encode_plain(std::string_view text, std::vector<std::uint32_t>& out) const;

    std::unordered_map<std::string, std::uint32_t> vocab_;
    std::vector<std::pair<std::string, std::uint32_t>> added_;
    std::uint32_t unk_id_ = 0;
    std::uint32_t cls_id_ = 0;
    std::uint32_t sep_id_ = 0;
    std::string prefix_ = "##";
    std::size_t max_word_chars_ = 100;
    bool clean_text_ = true;
    bool chinese_chars_ = true;
    bool strip_accents_ = true;
    bool lowercase_ = true;
};

}  // namespace tolvan::index::detail
