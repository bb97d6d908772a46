/*
 * Turns a list of texts into vectors, either with a function registered in this process or with
 * one POST to a server. embed_texts picks the way from the provider's kind. The built-in way runs
 * on the blocking pool while the caller waits on a future. The server way builds a JSON request,
 * sends it through perform, decodes the reply with the reader for that server and checks the
 * number of vectors last.
 */
#include "providers/embeddings.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "providers/formats.hpp"
#include "providers/http_client.hpp"
#include "providers/wire_records.hpp"
#include "shell/parallel.hpp"

namespace tolvan::providers {

namespace {

std::mutex builtin_mutex;
// Reached only with builtin_mutex held. Being a function's static, the slot exists by the first
// call, whichever code makes it.
BuiltinEmbedder& builtin_slot() {
    static BuiltinEmbedder embedder;
    return embedder;
}

Result<Embeddings> embed_builtin(std::vector<std::string> texts, const std::function<bool()>& stop) {
    BuiltinEmbedder embedder;
    {
        std::lock_guard lock(builtin_mutex);
        // Copied out under the lock so that the computation runs without it; a later
        // set_builtin_embedder does not disturb a run that has its copy.
        embedder = builtin_slot();
    }
    if (!embedder) return fail(AppError::invalid("Embedding task panicked: the built-in model is not available"));
    const auto cancelled = [] {
        return fail(AppError::invalid(fmt::format("Embedding task panicked: {}", cancelled_text)));
    };
    // The model computes on the runtime's blocking pool, which bounds how many
    // computations run at once. A cancel ends the wait: a computation not yet
    // begun is then skipped, and one under way ends on the pool, which joins it.
    struct Shared {
        std::promise<Result<Embeddings>> done;
        std::atomic<bool> abandoned{false};
    };
    // Held by the waiter and the task together, so the promise is still there for the task to
    // fulfil after a cancelled caller has returned.
    auto shared = std::make_shared<Shared>();
    auto answer = shared->done.get_future();
    run_blocking([embedder, texts = std::move(texts), shared, cancelled] {
        if (shared->abandoned) {
            shared->done.set_value(cancelled());
            return;
        }
        try {
            shared->done.set_value(embedder(texts));
        } catch (const std::exception& e) {
            // The exception becomes an ordinary failure, so the waiter gets an answer instead of
            // waiting on.
            shared->done.set_value(fail(AppError::invalid(fmt::format("Embedding task panicked: {}", e.what()))));
        }
    });
    // With a stop function the wait wakes every 50 ms to ask it; without one a timeout just leads
    // to the next wait.
    while (answer.wait_for(std::chrono::milliseconds(stop ? 50 : 1000)) != std::future_status::ready) {
        if (stop && stop()) {
            shared->abandoned = true;
            return cancelled();
        }
    }
    return answer.get();
}

// The most of a server's reply read for `count` texts: 256 KiB a vector holds
// 8,192 dimensions written out in full, and a megabyte the rest of the reply.
std::size_t reply_limit(std::size_t count) { return (std::size_t{1} << 20) + count * (std::size_t{256} << 10); }

}  // namespace

void set_builtin_embedder(BuiltinEmbedder embedder) {
    std::lock_guard lock(builtin_mutex);
    builtin_slot() = std::move(embedder);
}

Result<Embeddings> embed_texts(std::vector<std::string> texts, const EmbeddingProvider& provider,
                               const std::string& model, std::function<bool()> stop) {
    using Kind = EmbeddingProvider::Kind;
    if (provider.kind == Kind::BuiltIn) return embed_builtin(std::move(texts), stop);

    const bool openai = provider.kind == Kind::OpenAi;
    // Taken now because texts is moved into the body below, and both the reply limit and the final
    // check need it.
    const std::size_t count = texts.size();
    const auto failure = [openai](const ProviderError& error) {
        return fail(
            AppError::invalid(fmt::format("{} embedding failed: {}", openai ? "OpenAI" : "Ollama", error.display())));
    };

    HttpRequest http;
    http.method = "POST";
    if (openai) {
        if (provider.api_key.empty()) {
            return failure(ProviderError::auth("OpenAI API key is required. Add it in Settings → AI."));
        }
        if (!is_valid_header_value(provider.api_key)) {
            return failure(ProviderError::http("builder error: the key holds characters a header cannot carry"));
        }
        http.url = provider.base_url + "/v1/embeddings";
        http.set_header("Authorization", "Bearer " + provider.api_key);
    } else {
        http.url = provider.base_url + "/api/embed";
    }
    http.set_header("content-type", "application/json");
    json body = json::object();
    body["model"] = model;
    body["input"] = std::move(texts);
    http.body = to_wire_text(body);
    // For 10 texts this is 1,048,576 + 10 × 262,144 = 3,670,016 bytes.
    http.body_limit = reply_limit(count);
    http.stop = std::move(stop);

    auto response = perform(provider.client, http);
    if (!response) return failure(ProviderError::http(response.error()));
    if (response->status < 200 || response->status > 299) {
        // An error reply whose body could not be read is reported with its status and an empty
        // text.
        return failure(
            ProviderError::api_error(static_cast<std::uint16_t>(response->status), response->body.value_or("")));
    }
    // perform can return a success status without a body when reading it broke off.
    if (!response->body) return failure(ProviderError::parse(decode_failure_text));
    Embeddings vectors;
    if (openai) {
        auto reply = wire::read_openai_embed_resp(*response->body);
        if (!reply) return failure(ProviderError::parse(decode_failure_text));
        vectors = std::move(reply->embeddings);
    } else {
        auto reply = wire::read_ollama_embed_resp(*response->body);
        if (!reply) return failure(ProviderError::parse(decode_failure_text));
        vectors = std::move(reply->embeddings);
    }
    // A reply with fewer or more vectors than texts would pair chunks with the
    // wrong vectors downstream.
    if (vectors.size() != count) {
        return failure(ProviderError::parse(
            fmt::format("expected {} embedding vectors, the reply holds {}", count, vectors.size())));
    }
    return vectors;
}

}  // namespace tolvan::providers
