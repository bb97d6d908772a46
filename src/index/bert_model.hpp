#pragma once
// A BERT encoder forward pass on the CPU in 32-bit floats, over weights that
// stay in the memory-mapped safetensors file.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/safetensors.hpp"

namespace tolvan::index::detail {

struct BertConfig {
    std::int64_t vocab_size = 0;
    std::int64_t hidden_size = 0;
    std::int64_t num_hidden_layers = 0;
    std::int64_t num_attention_heads = 0;
    std::int64_t intermediate_size = 0;
    std::int64_t max_position_embeddings = 0;
    std::int64_t type_vocab_size = 0;
    double layer_norm_eps = 1e-12;
    std::string hidden_act = "gelu";
    std::string model_type;
};

std::expected<BertConfig, std::string> parse_bert_config(std::string_view text);

class BertModel {
public:
    static std::expected<BertModel, std::string> load(const BertConfig& config, std::shared_ptr<SafeTensors> weights);

    std::int64_t hidden_size() const { return config_.hidden_size; }

    // Mean-pooled, unit-length sentence vectors of already tokenised texts.
    // Each text is computed at its own length (no padding), which gives the
    // same result as a padded batch with an attention mask.
    std::expected<std::vector<std::vector<float>>, std::string> embed(
        const std::vector<std::vector<std::uint32_t>>& ids) const;

private:
    struct Linear {
        const float* weight = nullptr;  // [out, in], row-major
        const float* bias = nullptr;
        std::int64_t in = 0;
        std::int64_t out = 0;
    };
    struct Norm {
        const float* weight = nullptr;
        const float* bias = nullptr;
    };
    struct Layer {
        Linear query, key, value, attention_out, intermediate, output;
        Norm attention_norm, output_norm;
    };

    BertConfig config_;
    std::shared_ptr<SafeTensors> weights_;
    const float* word_embeddings_ = nullptr;
    const float* position_embeddings_ = nullptr;
    const float* token_type_embeddings_ = nullptr;
    Norm embedding_norm_;
    std::vector<Layer> layers_;
};

}  // namespace tolvan::index::detail
