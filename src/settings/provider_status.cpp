/*
 * Checks the configured provider in steps: build a provider from the settings, probe it, list its
 * models and, for the subscription service, fetch the balance. check_provider_status_for runs
 * these steps in order, and the later ones are skipped unless the probe succeeds. Failures of a
 * step turn into an empty list, an absent balance or a text in the message, so the caller gets a
 * status in those cases too. The JSON functions at the end turn that status into the form the
 * interface reads.
 */
#include "settings/provider_status.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "providers/providers.hpp"
#include "settings/settings_file.hpp"
#include "shell/parallel.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::settings {

namespace {

using providers::ChatProvider;
using providers::HttpRequest;
using providers::ProviderError;

constexpr const char* anthropic_probe_model = "claude-haiku-4-5-20251001";
// The Anthropic listing comes from this table without a request, so a new model appears only after
// an entry is added here.
constexpr const char* anthropic_models[] = {"claude-sonnet-4-6", "claude-opus-4-6", "claude-sonnet-4-20250514",
                                            "claude-haiku-4-5-20251001"};

// Accepts the whole 2xx range, not just 200.
bool success(long status) { return status >= 200 && status <= 299; }

// The first `count` characters (not bytes) of a text, decoded leniently.
std::string first_characters(std::string_view bytes, std::size_t count) {
    // Decoding first guarantees well-formed UTF-8, which the byte test below relies on.
    const std::string text = lossy_utf8(bytes);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so others start one. With "añb" and a
        // count of 2, "a" and "ñ" raise seen to 2, then "b" at byte 3 meets the count and the
        // first 3 bytes, "añ", are returned. The cut therefore never splits a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) return text.substr(0, i);
    }
    // The text has no more than count characters and is returned whole.
    return text;
}

// A readable form for the log; never holds a credential.
std::string debug_form(const ProviderError& error) {
    // The {:?} format quotes and escapes the text, so line breaks in a server's answer cannot
    // split the log entry.
    switch (error.kind()) {
        case ProviderError::Kind::ApiError:
            return fmt::format("ApiError {{ status: {}, message: {:?} }}", error.status(), error.text());
        case ProviderError::Kind::ConnectionFailed: return fmt::format("ConnectionFailed({:?})", error.text());
        default: return error.display();
    }
}

HttpRequest get(const std::string& url, providers::Millis timeout) {
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.timeout = timeout;
    return request;
}

// The path is appended to the base URL as it is, so it must begin with a slash.
HttpRequest subscription_get(const ChatProvider& provider, const char* path, providers::Millis timeout) {
    HttpRequest request = get(provider.base_url + path, timeout);
    request.set_header("X-Tester-Token", provider.credential);
    return request;
}

// An error is filled in by the Anthropic probe alone; the other probes report a failure just as
// connected being false.
struct Probe {
    bool connected = false;
    std::optional<ProviderError> error;
};

// Tries the key with a real but minimal message, one user word and an answer limited to one token.
// A 2xx status counts as connected and the answer itself is not read.
Probe probe_anthropic(const ChatProvider& provider, const StatusTimeouts& timeouts) {
    HttpRequest request;
    request.url = provider.base_url + "/v1/messages";
    request.set_header("x-api-key", provider.credential);
    request.set_header("anthropic-version", "2023-06-01");
    request.set_header("content-type", "application/json");
    json body = json::object();
    body["model"] = anthropic_probe_model;
    body["max_tokens"] = 1;
    body["messages"] = json::array({{{"role", "user"}, {"content", "hi"}}});
    request.body = providers::to_wire_text(body);
    request.timeout = timeouts.anthropic_probe;
    // A key that cannot stand in a header is refused here, before anything is sent.
    auto response = providers::perform(provider.client, request);
    if (!response) return {false, ProviderError::connection_failed(response.error())};
    if (success(response->status)) return {true, std::nullopt};
    const std::string text = response->body.value_or("");
    std::string message;
    // With exceptions turned off, text that is not JSON gives a discarded value. That value is not
    // an object, so such text takes the fallback below.
    const json parsed = json::parse(text, nullptr, false);
    // Each level is tested before it is entered, because parsed is const and indexing a const
    // object with a missing key is not allowed.
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object() &&
        parsed["error"].contains("message") && parsed["error"]["message"].is_string()) {
        message = parsed["error"]["message"].get<std::string>();
    } else {
        // Without a message in the expected place, such as for an HTML error page, the start of
        // the raw body is shown, cut so that a long page does not fill the status line.
        message = first_characters(text, 200);
    }
    logging::get("app_lib::providers::anthropic")
        ->warn("Anthropic health check failed ({}): {}", response->status, message);
    return {false, ProviderError::api_error(static_cast<std::uint16_t>(response->status), message)};
}

// Asks the chosen provider for a sign of life. A missing key or token gives "not connected"
// without any request; not_connected_message later tests the same fields to ask for the missing
// one.
Probe probe(const Settings& settings, const ChatProvider& provider, const StatusTimeouts& timeouts) {
    switch (settings.provider_type) {
        case ProviderType::Ollama: {
            auto response =
                providers::perform(provider.client, get(provider.base_url + "/api/tags", timeouts.ollama_probe));
            return {response && success(response->status), std::nullopt};
        }
        case ProviderType::OpenAi: {
            if (settings.openai_api_key.empty()) return {};
            auto models = providers::list_openai_models(provider);
            // An empty model list counts as not connected here, unlike for Ollama, where a
            // successful status is enough.
            return {models && !models->empty(), std::nullopt};
        }
        case ProviderType::Anthropic:
            if (settings.anthropic_api_key.empty()) return {};
            return probe_anthropic(provider, timeouts);
        case ProviderType::Subscription: {
            if (settings.subscription_token.empty()) return {};
            auto response = providers::perform(
                provider.client, subscription_get(provider, "/api/tester/balance", timeouts.subscription_probe));
            // Only the status matters at this point; the balance in the body is read later by
            // fetch_balance with a request of its own.
            return {response && success(response->status), std::nullopt};
        }
        case ProviderType::None: break;
    }
    return {};
}

// Fetches the installed models, then asks about the capabilities of each by name. A failed listing
// gives an empty list, while a failed capability request costs just that model's tool flag.
std::vector<ModelDetail> list_ollama(const ChatProvider& provider, const StatusTimeouts& timeouts) {
    auto response = providers::perform(provider.client, get(provider.base_url + "/api/tags", timeouts.ollama_listing));
    if (!response || !success(response->status) || !response->body) return {};
    auto tags = providers::wire::read_ollama_tags_resp(*response->body);
    if (!tags || !tags->models) return {};
    const std::string show_url = provider.base_url + "/api/show";
    // The capability probes run together on the runtime's task pool; their
    // answers keep the list's order.
    const auto& models = *tags->models;
    // The slots are created before the tasks start and each task writes only its own index, so the
    // tasks need no lock and the vector never moves under them.
    std::vector<std::optional<std::vector<std::string>>> probes(models.size());
    parallel_for(
        models.size(),
        [&](std::size_t i) {
            // The captured references stay valid because the results are read right after
            // parallel_for, which must have finished all its tasks by then.
            probes[i] =
                providers::ollama_model_capabilities(provider.client, show_url, models[i].name, timeouts.ollama_show);
        },
        Spread::Waits);
    std::vector<ModelDetail> details;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto& entry = (*tags->models)[i];
        const auto& capabilities = probes[i];
        ModelDetail detail;
        detail.name = entry.name;
        detail.size_bytes = entry.size;
        // The details are optional in the answer; without them both fields stay null.
        if (entry.details) {
            detail.parameter_size = entry.details->parameter_size;
            detail.quantization = entry.details->quantization_level;
        }
        // No answer about capabilities is treated as no tool support, so tools are not offered on
        // a guess.
        detail.supports_tools =
            capabilities && std::find(capabilities->begin(), capabilities->end(), "tools") != capabilities->end();
        details.push_back(std::move(detail));
    }
    return details;
}

std::vector<ModelDetail> list_subscription(const ChatProvider& provider, const StatusTimeouts& timeouts) {
    // Without a usable token no request is sent.
    if (!providers::require_subscription_token(provider.credential)) return {};
    auto response = providers::perform(provider.client,
                                       subscription_get(provider, "/api/tester/models", timeouts.subscription_models));
    if (!response || !success(response->status) || !response->body) return {};
    auto models = providers::wire::read_proxy_models_resp(*response->body);
    if (!models) return {};
    std::vector<ModelDetail> details;
    // Just the identifier is taken from the answer: size, parameters and quantization stay null,
    // and tool support is set for every entry.
    for (const auto& entry : models->models) details.push_back(ModelDetail{entry.id, {}, {}, {}, true});
    return details;
}

// A listing failure is dropped: the list is empty and the status stays connected.
std::vector<ModelDetail> list_models(const Settings& settings, const ChatProvider& provider,
                                     const StatusTimeouts& timeouts) {
    switch (settings.provider_type) {
        case ProviderType::Ollama: return list_ollama(provider, timeouts);
        case ProviderType::OpenAi: {
            // Asks again, as the probe keeps no more than whether its list was filled. Should this
            // second request fail, the status reads as connected with 0 models.
            auto models = providers::list_openai_models(provider);
            return models ? std::move(*models) : std::vector<ModelDetail>{};
        }
        case ProviderType::Anthropic: {
            std::vector<ModelDetail> details;
            for (const char* name : anthropic_models) details.push_back(ModelDetail{name, {}, {}, {}, true});
            return details;
        }
        case ProviderType::Subscription: return list_subscription(provider, timeouts);
        case ProviderType::None: break;
    }
    return {};
}

// Null when the request fails or its answer cannot be read; the status then stays connected and
// merely lacks a balance.
std::optional<SubscriptionBalance> fetch_balance(const ChatProvider& provider, const StatusTimeouts& timeouts) {
    // A client of its own, limited as a whole.
    const providers::HttpClient client{std::nullopt, timeouts.subscription_balance};
    HttpRequest request = subscription_get(provider, "/api/tester/balance", timeouts.subscription_balance);
    auto response = providers::perform(client, request);
    if (!response || !success(response->status) || !response->body) return std::nullopt;
    auto balance = providers::wire::read_balance_resp(*response->body);
    if (!balance) return std::nullopt;
    // A field missing from the answer becomes 0, so a zero here does not prove that the service
    // reported one.
    return SubscriptionBalance{balance->budget_credits.value_or(0), balance->spent_credits.value_or(0),
                               balance->remaining_credits.value_or(0)};
}

// Picks the line for a failed check. A missing key is named before any connection trouble, and the
// error's text is added in parentheses when the probe supplied one, except for Ollama, whose
// message is fixed.
std::string not_connected_message(const Settings& settings, const std::optional<ProviderError>& error) {
    const std::string suffix = error ? fmt::format(" ({})", error->display()) : std::string();
    switch (settings.provider_type) {
        case ProviderType::Ollama: return "Ollama not detected. Run: ollama serve";
        case ProviderType::OpenAi:
            if (settings.openai_api_key.empty()) return "API key required";
            return "Could not connect. Check your API key." + suffix;
        case ProviderType::Anthropic:
            if (settings.anthropic_api_key.empty()) return "API key required";
            return "Could not connect. Check your API key." + suffix;
        case ProviderType::Subscription:
            if (settings.subscription_token.empty()) return "Subscription token required";
            return "Could not connect to subscription service." + suffix;
        case ProviderType::None: break;
    }
    return "AI is disabled";
}

}  // namespace

json model_detail_json(const ModelDetail& detail) {
    json out = json::object();
    out["name"] = detail.name;
    // Unknown values are written as null instead of being left out, so the object has the same
    // keys for every model.
    out["size_bytes"] = detail.size_bytes ? json(*detail.size_bytes) : json(nullptr);
    out["parameter_size"] = detail.parameter_size ? json(*detail.parameter_size) : json(nullptr);
    out["quantization"] = detail.quantization ? json(*detail.quantization) : json(nullptr);
    out["supports_tools"] = detail.supports_tools;
    return out;
}

json provider_status_json(const ProviderStatus& status) {
    json out = json::object();
    out["connected"] = status.connected;
    out["models"] = status.models;
    // Set to an array explicitly; otherwise a status without models would carry null here instead
    // of an empty list.
    out["model_details"] = json::array();
    for (const auto& detail : status.model_details) out["model_details"].push_back(model_detail_json(detail));
    out["provider_type"] = std::string(providers::stored_name(status.provider_type));
    out["message"] = status.message;
    if (status.subscription_balance) {
        const auto& b = *status.subscription_balance;
        out["subscription_balance"] = {{"budget_credits", b.budget_credits},
                                       {"spent_credits", b.spent_credits},
                                       {"remaining_credits", b.remaining_credits}};
    } else {
        // The key is present for the other providers as well, with null for no balance.
        out["subscription_balance"] = nullptr;
    }
    return out;
}

ProviderStatus check_provider_status_for(const Settings& settings, const StatusOptions& options) {
    ProviderStatus status;
    status.provider_type = settings.provider_type;
    // With AI turned off the check ends here, before a provider is built or anything is sent.
    if (settings.provider_type == ProviderType::None) {
        status.message = "AI is disabled";
        return status;
    }
    const auto& timeouts = options.timeouts;
    ChatProvider provider = chat_provider_from_settings(settings, options.config);
    // list_openai_models takes no limit of its own as an argument, so the check's limit is placed
    // on the provider. It then covers both the probe and the listing.
    provider.timeouts.openai_models = timeouts.openai_models;

    const auto commands_log = logging::get("app_lib::commands_settings");
    // Logs whether the keys are present, never their values.
    commands_log->info("Checking provider status: {} (has_openai_key={}, has_anthropic_key={})",
                       providers::stored_name(settings.provider_type), !settings.openai_api_key.empty(),
                       !settings.anthropic_api_key.empty());

    const Probe reached = probe(settings, provider, timeouts);
    status.connected = reached.connected && !reached.error;
    if (reached.error) commands_log->warn("Provider health check failed: {}", debug_form(*reached.error));

    if (status.connected) status.model_details = list_models(settings, provider, timeouts);
    // The names are taken from the details, so both lists have the same length and order.
    for (const auto& detail : status.model_details) status.models.push_back(detail.name);

    if (status.connected) {
        const auto count = status.models.size();
        // Gives "1 model available" but "0 models available"; an empty list does not undo the
        // connection.
        status.message = fmt::format("Connected — {} model{} available", count, count == 1 ? "" : "s");
    } else {
        status.message = not_connected_message(settings, reached.error);
    }
    // Runs last, so a slow balance request delays the finished status by at most its own limit.
    if (status.connected && settings.provider_type == ProviderType::Subscription) {
        status.subscription_balance = fetch_balance(provider, timeouts);
    }
    return status;
}

// Failing to load the settings is the one error passed on; everything after that is told inside
// the status.
Result<ProviderStatus> check_provider_health(const StatusOptions& options) {
    auto settings = load_settings();
    if (!settings) return fail(settings.error());
    return check_provider_status_for(*settings, options);
}

}  // namespace tolvan::settings
