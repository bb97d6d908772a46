#pragma once
// Embedding vectors for a list of texts, one request per call.

#include <functional>
#include <string>
#include <vector>

#include "providers/chat_provider.hpp"
#include "util/app_error.hpp"

namespace tolvan::providers {

using Embeddings = std::vector<std::vector<float>>;

// The built-in sentence-embedding model, provided by the retrieval index.
using BuiltinEmbedder = std::function<Result<Embeddings>(const std::vector<std::string>& texts)>;
void set_builtin_embedder(BuiltinEmbedder embedder);

// One vector per text, in the order of the reply. Failures are Invalid with
// "Ollama embedding failed: {}", "OpenAI embedding failed: {}" or, for the
// built-in model, "Embedding task panicked: {}". `stop`, when given, ends the
// wait for a server's reply or the built-in model's vectors (a failure) as
// soon as it answers true.
Result<Embeddings> embed_texts(std::vector<std::string> texts, const EmbeddingProvider& provider,
                               const std::string& model, std::function<bool()> stop = {});

}  // namespace tolvan::providers
