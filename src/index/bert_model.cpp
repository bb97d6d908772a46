/*
 * Runs a BERT encoder on the CPU and turns each list of token ids into one vector of unit length.
 * parse_bert_config reads and checks the settings, BertModel::load finds every weight the layers
 * need, and embed does the arithmetic. Matrix products go through blas_sgemm, a pointer that load
 * fills by way of load_blas before anything else, so embed depends on a load that succeeded. The
 * working buffers of embed are local to each call, and the model itself is only read.
 */
#include "index/bert_model.hpp"

#include <cblas.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "shell/command_table.hpp"

namespace tolvan::index::detail {

namespace {

using Floats = std::vector<float>;

// OpenBLAS starts a thread per processor as soon as it is loaded, so it is
// loaded with the first model, not with the program.
using Sgemm = decltype(&cblas_sgemm);
// Null until load_blas succeeds; linear and embed call it without a test.
Sgemm blas_sgemm = nullptr;

// The library is looked for once per process. The outcome stays in the static failure text, so
// after a failed attempt each later call returns the same error without trying again.
std::expected<void, std::string> load_blas() {
    static std::once_flag once;
    static std::string failure;
    std::call_once(once, [] {
        void* library = nullptr;
        for (const char* name : {TOLVAN_OPENBLAS_LIBRARY, "libopenblas.so.0"}) {
            if (*name != '\0' && (library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
        }
        if (library == nullptr) {
            const char* error = ::dlerror();
            failure = fmt::format("the BLAS library could not be loaded: {}", error != nullptr ? error : "not found");
            return;
        }
        // The library handle is not closed, because this pointer leads into the library for the
        // rest of the run.
        blas_sgemm = reinterpret_cast<Sgemm>(::dlsym(library, "cblas_sgemm"));
        if (blas_sgemm == nullptr) failure = "the BLAS library has no cblas_sgemm";
    });
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

// y[n, out] = x[n, in] · Wᵀ + b
void linear(const float* x, std::int64_t n, const float* weight, const float* bias, std::int64_t in, std::int64_t out,
            float* y) {
    // The bias goes into y first and the product is added on top, which is what the factor 1.0
    // before y asks for. The weight is stored with one row per output, [out, in], hence the
    // transpose. y must not overlap x, as it is overwritten before x is read.
    for (std::int64_t r = 0; r < n; ++r) std::copy(bias, bias + out, y + r * out);
    blas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n), static_cast<int>(out),
               static_cast<int>(in), 1.0F, x, static_cast<int>(in), weight, static_cast<int>(in), 1.0F, y,
               static_cast<int>(out));
}

// Normalises each row of x[n, h] in place.
void layer_norm(float* x, std::int64_t n, std::int64_t h, const float* weight, const float* bias, float eps) {
    for (std::int64_t r = 0; r < n; ++r) {
        float* row = x + r * h;
        float mean = 0.0F;
        for (std::int64_t i = 0; i < h; ++i) mean += row[i];
        mean /= static_cast<float>(h);
        float var = 0.0F;
        for (std::int64_t i = 0; i < h; ++i) var += (row[i] - mean) * (row[i] - mean);
        var /= static_cast<float>(h);
        // eps keeps the root above zero for a row of equal values: with 1e-12 the factor is 1e6,
        // the differences are 0 and the row becomes just the bias.
        const float inv = 1.0F / std::sqrt(var + eps);
        for (std::int64_t i = 0; i < h; ++i) row[i] = (row[i] - mean) * inv * weight[i] + bias[i];
    }
}

void gelu(float* x, std::size_t n, bool exact) {
    constexpr float inv_sqrt2 = 0.70710678118654752F;
    constexpr float sqrt_2_over_pi = 0.79788456080286536F;
    for (std::size_t i = 0; i < n; ++i) {
        const float v = x[i];
        // The two forms differ slightly: for an input of 1 the erf form gives about 0.8413 and the
        // tanh form about 0.8412. A model should run with the one its configuration names.
        x[i] = exact ? 0.5F * v * (1.0F + std::erf(v * inv_sqrt2))
                     : 0.5F * v * (1.0F + std::tanh(sqrt_2_over_pi * (v + 0.044715F * v * v * v)));
    }
}

void softmax_rows(float* s, std::int64_t rows, std::int64_t cols) {
    for (std::int64_t r = 0; r < rows; ++r) {
        float* row = s + r * cols;
        // Taking the largest value off first makes the biggest exponent 0, so exp cannot overflow
        // and the sum is at least 1. Two scores of 1000 become 0 and 0, then 0.5 each, where
        // exp(1000) would be infinite. A row needs at least one column, which embed ensures by
        // refusing empty texts.
        float max = row[0];
        for (std::int64_t i = 1; i < cols; ++i) max = std::max(max, row[i]);
        float sum = 0.0F;
        for (std::int64_t i = 0; i < cols; ++i) {
            row[i] = std::exp(row[i] - max);
            sum += row[i];
        }
        const float inv = 1.0F / sum;
        for (std::int64_t i = 0; i < cols; ++i) row[i] *= inv;
    }
}

}  // namespace

std::expected<BertConfig, std::string> parse_bert_config(std::string_view text) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is not an
    // object and so is refused by the next test.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::unexpected("config.json is not a JSON object");
    BertConfig c;
    // at throws for a missing key and get for a wrong type; both end up as the returned error. The
    // settings read with value fall back to a default when absent, but a wrong type there is an
    // error as well.
    try {
        c.vocab_size = doc.at("vocab_size").get<std::int64_t>();
        c.hidden_size = doc.at("hidden_size").get<std::int64_t>();
        c.num_hidden_layers = doc.at("num_hidden_layers").get<std::int64_t>();
        c.num_attention_heads = doc.at("num_attention_heads").get<std::int64_t>();
        c.intermediate_size = doc.at("intermediate_size").get<std::int64_t>();
        c.max_position_embeddings = doc.at("max_position_embeddings").get<std::int64_t>();
        c.type_vocab_size = doc.value("type_vocab_size", std::int64_t{2});
        c.layer_norm_eps = doc.value("layer_norm_eps", 1e-12);
        c.hidden_act = doc.value("hidden_act", std::string("gelu"));
        if (doc.contains("model_type") && doc["model_type"].is_string())
            c.model_type = doc["model_type"].get<std::string>();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    // The signs are tested before the remainder, so there is no division by zero. The heads split
    // a row evenly: 384 with 12 heads gives 32 values each, while 384 with 7 is refused.
    if (c.hidden_size <= 0 || c.num_attention_heads <= 0 || c.hidden_size % c.num_attention_heads != 0) {
        return std::unexpected("hidden_size must be a positive multiple of num_attention_heads");
    }
    if (c.hidden_act != "gelu" && c.hidden_act != "gelu_new" && c.hidden_act != "gelu_pytorch_tanh") {
        return std::unexpected(fmt::format("unsupported hidden_act {}", c.hidden_act));
    }
    return c;
}

std::expected<BertModel, std::string> BertModel::load(const BertConfig& config, std::shared_ptr<SafeTensors> weights) {
    if (auto blas = load_blas(); !blas) return std::unexpected(blas.error());
    BertModel m;
    m.config_ = config;
    // The model shares ownership of the weights because its layers hold bare pointers obtained
    // from them.
    m.weights_ = std::move(weights);
    const auto h = config.hidden_size;
    const auto inter = config.intermediate_size;
    // Checkpoints saved from a task model prefix every name with the model type.
    std::string prefix;
    if (!m.weights_->contains("embeddings.word_embeddings.weight") && !config.model_type.empty()) {
        prefix = config.model_type + ".";
    }
    std::string failure;
    // Remembers only the first failure and hands back null, so the layers below can be put
    // together without a test for each tensor. The test of failure after the loop keeps a model
    // with null pointers from being returned.
    const auto take = [&](const std::string& name, std::vector<std::int64_t> shape) -> const float* {
        auto view = m.weights_->get(prefix + name, shape);
        if (!view) {
            if (failure.empty()) failure = view.error();
            return nullptr;
        }
        return view->data;
    };
    m.word_embeddings_ = take("embeddings.word_embeddings.weight", {config.vocab_size, h});
    m.position_embeddings_ = take("embeddings.position_embeddings.weight", {config.max_position_embeddings, h});
    m.token_type_embeddings_ = take("embeddings.token_type_embeddings.weight", {config.type_vocab_size, h});
    m.embedding_norm_ = {take("embeddings.LayerNorm.weight", {h}), take("embeddings.LayerNorm.bias", {h})};
    for (std::int64_t i = 0; i < config.num_hidden_layers; ++i) {
        const std::string p = fmt::format("encoder.layer.{}.", i);
        const auto lin = [&](const std::string& name, std::int64_t in, std::int64_t out) {
            return Linear{take(p + name + ".weight", {out, in}), take(p + name + ".bias", {out}), in, out};
        };
        const auto norm = [&](const std::string& name) {
            return Norm{take(p + name + ".weight", {h}), take(p + name + ".bias", {h})};
        };
        // Filled by position, so the order here has to follow the members of Layer; query, key and
        // value have the same shape and a swap would go unnoticed.
        m.layers_.push_back(Layer{lin("attention.self.query", h, h), lin("attention.self.key", h, h),
                                  lin("attention.self.value", h, h), lin("attention.output.dense", h, h),
                                  lin("intermediate.dense", h, inter), lin("output.dense", inter, h),
                                  norm("attention.output.LayerNorm"), norm("output.LayerNorm")});
    }
    if (!failure.empty()) return std::unexpected(failure);
    return m;
}

std::expected<std::vector<std::vector<float>>, std::string> BertModel::embed(
    const std::vector<std::vector<std::uint32_t>>& batch) const {
    const auto h = config_.hidden_size;
    const auto heads = config_.num_attention_heads;
    const auto d = h / heads;
    const auto eps = static_cast<float>(config_.layer_norm_eps);
    const bool exact_gelu = config_.hidden_act == "gelu";

    // Every text's tokens stacked into one matrix, so the dense layers run as
    // a few large products.
    std::vector<std::int64_t> offsets{0};
    for (const auto& ids : batch) {
        // A longer text is refused, not cut, because the position table has one row per allowed
        // position; shortening it is up to the caller.
        if (static_cast<std::int64_t>(ids.size()) > config_.max_position_embeddings) {
            return std::unexpected(fmt::format("a text of {} tokens exceeds the model's {} positions", ids.size(),
                                               config_.max_position_embeddings));
        }
        if (ids.empty()) return std::unexpected("a text has no tokens");
        // Texts of 3 and 5 tokens give 0, 3, 8: text t owns the rows from offsets[t] up to
        // offsets[t + 1], and the last entry is the total.
        offsets.push_back(offsets.back() + static_cast<std::int64_t>(ids.size()));
    }
    const std::int64_t n = offsets.back();
    Floats x(static_cast<std::size_t>(n * h));
    for (std::size_t t = 0; t < batch.size(); ++t) {
        for (std::size_t pos = 0; pos < batch[t].size(); ++pos) {
            const auto id = static_cast<std::int64_t>(batch[t][pos]);
            // Has to come before the id is used to find a row in the word table. One bad id fails
            // the whole batch.
            if (id >= config_.vocab_size) return std::unexpected(fmt::format("token id {} is out of range", id));
            float* row = x.data() + (offsets[t] + static_cast<std::int64_t>(pos)) * h;
            const float* word = word_embeddings_ + id * h;
            const float* position = position_embeddings_ + static_cast<std::int64_t>(pos) * h;
            // Only the first row of the token type table is read, so every token counts as type 0.
            for (std::int64_t i = 0; i < h; ++i) row[i] = word[i] + position[i] + token_type_embeddings_[i];
        }
    }
    layer_norm(x.data(), n, h, embedding_norm_.weight, embedding_norm_.bias, eps);

    // Allocated once and overwritten by each layer in turn.
    Floats q(x.size()), k(x.size()), v(x.size()), context(x.size()), attended(x.size());
    Floats inner(static_cast<std::size_t>(n * config_.intermediate_size));
    Floats scores;
    // Dot products grow with the number of values per head, and this evens them out before the
    // softmax: 32 values give about 0.177.
    const float scale = 1.0F / std::sqrt(static_cast<float>(d));
    for (const auto& layer : layers_) {
        linear(x.data(), n, layer.query.weight, layer.query.bias, h, h, q.data());
        linear(x.data(), n, layer.key.weight, layer.key.bias, h, h, k.data());
        linear(x.data(), n, layer.value.weight, layer.value.bias, h, h, v.data());
        for (std::size_t t = 0; t < batch.size(); ++t) {
            const std::int64_t start = offsets[t];
            const auto len = static_cast<int>(offsets[t + 1] - start);
            scores.resize(static_cast<std::size_t>(len) * static_cast<std::size_t>(len));
            for (std::int64_t head = 0; head < heads; ++head) {
                // A head's values are a block of columns inside the text's rows, reached without
                // copying: the row length h passed to the products steps over the other heads.
                // With h 384 and 32 values per head, head 2 of a text starting at row 3 begins at
                // 3 * 384 + 64 = 1216.
                const std::int64_t at = start * h + head * d;
                // Scores are taken only among the tokens of one text, so texts in a batch do not
                // affect each other and no padding or mask is needed.
                blas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, len, len, static_cast<int>(d), scale, q.data() + at,
                           static_cast<int>(h), k.data() + at, static_cast<int>(h), 0.0F, scores.data(), len);
                softmax_rows(scores.data(), len, len);
                // The factor 0.0 overwrites what the previous layer left in context. Each head
                // fills its own columns, so after the loop they stand side by side as full rows.
                blas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, len, static_cast<int>(d), len, 1.0F,
                           scores.data(), len, v.data() + at, static_cast<int>(h), 0.0F, context.data() + at,
                           static_cast<int>(h));
            }
        }
        linear(context.data(), n, layer.attention_out.weight, layer.attention_out.bias, h, h, attended.data());
        // x still holds the layer's input here, which is added back before normalising.
        for (std::size_t i = 0; i < x.size(); ++i) attended[i] += x[i];
        layer_norm(attended.data(), n, h, layer.attention_norm.weight, layer.attention_norm.bias, eps);
        linear(attended.data(), n, layer.intermediate.weight, layer.intermediate.bias, h, config_.intermediate_size,
               inner.data());
        gelu(inner.data(), inner.size(), exact_gelu);
        // Writes over x, which is possible because the layer's input has already been added into
        // attended; attended in turn is added back next.
        linear(inner.data(), n, layer.output.weight, layer.output.bias, config_.intermediate_size, h, x.data());
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += attended[i];
        layer_norm(x.data(), n, h, layer.output_norm.weight, layer.output_norm.bias, eps);
    }

    // Mean over each text's tokens, then unit length.
    std::vector<std::vector<float>> out;
    out.reserve(batch.size());
    for (std::size_t t = 0; t < batch.size(); ++t) {
        std::vector<float> pooled(static_cast<std::size_t>(h), 0.0F);
        for (std::int64_t r = offsets[t]; r < offsets[t + 1]; ++r) {
            const float* row = x.data() + r * h;
            for (std::int64_t i = 0; i < h; ++i) pooled[static_cast<std::size_t>(i)] += row[i];
        }
        // Not zero, since empty texts were refused above. Every id passed in weighs the same,
        // special tokens included.
        const auto count = static_cast<float>(offsets[t + 1] - offsets[t]);
        float norm = 0.0F;
        for (auto& value : pooled) {
            value /= count;
            norm += value * value;
        }
        norm = std::sqrt(norm);
        // With unit length the dot product of two results is their cosine similarity; a mean of 3
        // and 4 has norm 5 and becomes 0.6 and 0.8.
        for (auto& value : pooled) value /= norm;
        out.push_back(std::move(pooled));
    }
    return out;
}

}  // namespace tolvan::index::detail
