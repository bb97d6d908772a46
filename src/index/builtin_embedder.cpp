// The built-in sentence embedder: the model of the application's resources (or
// the user's data folder), loaded once per process on first use, turning texts
// into unit-length vectors on the CPU.

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "index/bert_model.hpp"
#include "index/index_internal.hpp"
#include "index/wordpiece.hpp"
#include "shell/paths.hpp"
#include "shell/resources.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"

namespace tolvan::index {
namespace fs = std::filesystem;

namespace {

// Bounds how many token lists and result vectors one embed() call holds at a time; 70 texts run as
// batches of 32, 32 and 6.
constexpr std::size_t kBatchSize = 32;
constexpr std::size_t kMaxTokens = 512;
constexpr const char* kModelFiles[] = {"config.json", "tokenizer.json", "model.safetensors"};

struct Embedder {
    detail::WordPieceTokenizer tokenizer;
    detail::BertModel model;
};

// Two locks with different jobs: init is held for the whole of a load so that one thread does it,
// read only while the pointer is copied or set, so current() does not wait for a load in progress.
// Where both are held, init is taken first.
struct EmbedderSlot {
    std::mutex init;
    std::shared_ptr<const Embedder> embedder;  // set once, never replaced
    std::mutex read;
};
// A function-local static is constructed on the first call, and the language makes that safe when
// several threads arrive together.
EmbedderSlot& slot() {
    static EmbedderSlot s;
    return s;
}

// Hands out a shared copy of the pointer, so a caller may go on using the model after the lock is
// gone. Null until a load has succeeded.
std::shared_ptr<const Embedder> current() {
    auto& s = slot();
    std::lock_guard lock(s.read);
    return s.embedder;
}

// The recorded resource folder first, then the user's own copy.
std::vector<fs::path> model_folders() {
    std::vector<fs::path> folders;
    if (auto recorded = shell::builtin_model_dir()) folders.push_back(*recorded);
    if (auto data = app_data_dir()) folders.push_back(*data / "models" / "all-minilm-l6-v2");
    return folders;
}

// The weights alone decide which folder is chosen; a config or tokenizer missing beside them shows
// up as an error from create(). The error_code overload turns a file system error into "not there"
// instead of an exception.
bool has_weights(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "model.safetensors", ec);
}

std::shared_ptr<spdlog::logger> embedder_log() { return logging::get(std::string(detail::kEmbedderLogTarget)); }

// Builds everything in locals and returns only a finished embedder, so a step that fails leaves
// nothing half-made behind. The config comes first because the model is built from it and the
// weights together.
Result<std::shared_ptr<const Embedder>> create(const fs::path& folder) {
    embedder_log()->info("Built-in embedder using device: {}", "Cpu");
    const auto config_text = read_file(folder / "config.json");
    if (!config_text) {
        return fail(AppError::invalid(
            fmt::format("Failed to read model config: cannot open {}", (folder / "config.json").string())));
    }
    auto config = detail::parse_bert_config(*config_text);
    if (!config) return fail(AppError::invalid(fmt::format("Failed to parse model config: {}", config.error())));
    auto weights = detail::SafeTensors::open(folder / "model.safetensors");
    if (!weights) return fail(AppError::invalid(fmt::format("Failed to load model weights: {}", weights.error())));
    // The model takes shared ownership of the weights, since its tensor pointers are plain
    // addresses into the mapped file and are valid only while that mapping lives.
    auto model = detail::BertModel::load(*config, std::make_shared<detail::SafeTensors>(std::move(*weights)));
    if (!model) return fail(AppError::invalid(fmt::format("Failed to build BERT model: {}", model.error())));
    auto tokenizer = detail::WordPieceTokenizer::from_file(folder / "tokenizer.json");
    if (!tokenizer) return fail(AppError::invalid(fmt::format("Failed to load tokenizer: {}", tokenizer.error())));
    return std::make_shared<const Embedder>(Embedder{std::move(*tokenizer), std::move(*model)});
}

Result<std::shared_ptr<const Embedder>> obtain() {
    if (auto ready = current()) return ready;
    auto& s = slot();
    std::lock_guard init(s.init);
    // Second look, now under init: a thread that waited here while another loaded finds the model
    // ready. Without it each waiting thread would load its own.
    if (auto ready = current()) return ready;
    const auto folders = model_folders();
    if (folders.empty()) return fail(AppError::invalid("Built-in model directory not configured"));
    const auto found = std::find_if(folders.begin(), folders.end(), has_weights);
    if (found == folders.end()) {
        // Names the first folder searched, even when the user's data folder was tried as well.
        return fail(AppError::invalid(
            fmt::format("Built-in embedding model not found at {}", (folders.front() / "model.safetensors").string())));
    }
    // A failure stores nothing, so the next call tries again.
    auto created = create(*found);
    if (!created) return fail(created.error());
    // Taken only once the slow load is over, and held through the return so that the pointer is
    // also copied under it.
    std::lock_guard lock(s.read);
    s.embedder = *created;
    return s.embedder;
}

}  // namespace

// Vectors come back in the order of the texts. The first batch that fails ends the call with its
// error, and the vectors of earlier batches are dropped.
Result<std::vector<std::vector<float>>> builtin_embed_batch(const std::vector<std::string>& texts) {
    std::vector<std::vector<float>> out;
    // Returns before obtain(), so a call without texts does not load the model.
    if (texts.empty()) return out;
    auto embedder = obtain();
    if (!embedder) return fail(embedder.error());
    out.reserve(texts.size());
    for (std::size_t start = 0; start < texts.size(); start += kBatchSize) {
        // The last batch may be short: with 70 texts, start 64 gives min(96, 70) = 70.
        const std::size_t end = std::min(start + kBatchSize, texts.size());
        std::vector<std::vector<std::uint32_t>> ids;
        ids.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) ids.push_back((*embedder)->tokenizer.encode(texts[i], kMaxTokens));
        auto vectors = (*embedder)->model.embed(ids);
        if (!vectors) return fail(AppError::invalid(fmt::format("Model forward pass failed: {}", vectors.error())));
        for (auto& v : *vectors) out.push_back(std::move(v));
    }
    return out;
}

// Looks at the disk only and loads nothing. Unlike has_weights(), a folder counts here only with
// all the files of kModelFiles; the first such folder wins, and without one the defaults (not
// available, no folder) stand.
BuiltinModelStatus builtin_model_status() {
    BuiltinModelStatus status;
    status.searched = model_folders();
    for (const auto& folder : status.searched) {
        std::error_code ec;
        const bool complete = std::all_of(std::begin(kModelFiles), std::end(kModelFiles),
                                          [&](const char* name) { return fs::is_regular_file(folder / name, ec); });
        if (complete) {
            status.available = true;
            status.found_in = folder;
            break;
        }
    }
    return status;
}

void to_json(json& out, const BuiltinModelStatus& status) {
    out = json::object();
    out["available"] = status.available;
    out["model_name"] = kBuiltinModelName;
    out["found_in"] = status.found_in ? json(status.found_in->string()) : json(nullptr);
    json searched = json::array();
    for (const auto& folder : status.searched) searched.push_back(folder.string());
    out["searched"] = std::move(searched);
    json files = json::array();
    for (const char* name : kModelFiles) files.push_back(name);
    out["files"] = std::move(files);
}

}  // namespace tolvan::index
