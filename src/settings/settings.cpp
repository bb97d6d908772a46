/*
 * Translates the settings to and from JSON and builds the chat and embedding providers they
 * describe. One table, visit_fields, names the stored fields; reading and writing both walk it, so
 * keys and members cannot drift apart. Reading is strict about types, missing required keys and
 * repeated keys, and it stops at the first failure. Credentials are ordinary fields in memory and
 * in the full JSON form, but the text for the settings file leaves them out.
 */
#include "settings/settings.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>

#include "shell/command_args.hpp"

namespace tolvan::settings {

namespace {

// Indexed by the numeric value of EmbeddingProviderType when reading and writing, so the order
// must follow that enumeration.
constexpr std::array<const char*, 3> embedding_names{"built_in", "ollama", "open_ai"};
constexpr const char* provider_variants = "one of `none`, `ollama`, `open_ai`, `anthropic`, `subscription`";
constexpr const char* embedding_variants = "one of `built_in`, `ollama`, `open_ai`";

// The enumerations are written as text; the object form {"ollama": null} is read too.
std::expected<std::string, std::string> enum_text(const json& in, std::string_view name) {
    if (in.is_string()) return in.get<std::string>();
    // The object must have exactly one member with a null value; {"ollama": 1} is refused.
    if (in.is_object() && in.size() == 1 && in.begin().value().is_null()) return in.begin().key();
    return std::unexpected(fmt::format("invalid type: {}, expected enum {}", args::describe(in), name));
}

std::expected<ProviderType, std::string> read_provider_type(const json& in) {
    auto text = enum_text(in, "ProviderType");
    if (!text) return std::unexpected(text.error());
    const auto parsed = providers::provider_type_from_stored(*text);
    if (!parsed) return std::unexpected(fmt::format("unknown variant `{}`, expected {}", *text, provider_variants));
    return *parsed;
}

std::expected<EmbeddingProviderType, std::string> read_embedding_type(const json& in) {
    auto text = enum_text(in, "EmbeddingProviderType");
    if (!text) return std::unexpected(text.error());
    for (std::size_t i = 0; i < embedding_names.size(); ++i) {
        // The position of the match is the enumerator's value.
        if (*text == embedding_names[i]) return static_cast<EmbeddingProviderType>(i);
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected {}", *text, embedding_variants));
}

template <class T>
std::expected<T, std::string> read_field(const json& in) {
    // The branch is chosen at compile time from the member's type, so a new enumeration needs a
    // branch here, and one in settings_value for writing.
    if constexpr (std::is_same_v<T, ProviderType>) {
        return read_provider_type(in);
    } else if constexpr (std::is_same_v<T, EmbeddingProviderType>) {
        return read_embedding_type(in);
    } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        // "-0" parses as a signed zero; it is still a valid count.
        if (in.is_number_integer() && !in.is_number_unsigned() && in.get<std::int64_t>() == 0) return 0U;
        return args::read_value<T>(in);
    } else {
        return args::read_value<T>(in);
    }
}

// Required makes a missing key an error; Defaulted leaves the member at the value it had before
// the walk.
enum class Absent { Required, Defaulted };

// Every field in declaration order with its key and whether it may be absent.
template <class S, class Visit>
void visit_fields(S& s, Visit&& visit) {
    using enum Absent;
    // S is Settings when reading and const Settings when writing. A member without a line here is
    // neither stored nor loaded, and a new line should be Defaulted, or files written before it
    // existed would no longer load.
    visit("provider_type", s.provider_type, Defaulted);
    visit("generation_model", s.generation_model, Required);
    visit("generation_temperature", s.generation_temperature, Required);
    visit("router_model", s.router_model, Required);
    visit("router_temperature", s.router_temperature, Required);
    visit("summarise_model", s.summarise_model, Required);
    visit("ollama_base_url", s.ollama_base_url, Required);
    // The three credentials must be Defaulted, because the settings file is written without them
    // and has to be readable again.
    visit("openai_api_key", s.openai_api_key, Defaulted);
    visit("anthropic_api_key", s.anthropic_api_key, Defaulted);
    visit("subscription_token", s.subscription_token, Defaulted);
    visit("retrieval_k", s.retrieval_k, Required);
    visit("principles_k", s.principles_k, Defaulted);
    visit("setup_completed", s.setup_completed, Defaulted);
    visit("walkthrough_completed", s.walkthrough_completed, Defaulted);
    visit("ollama_read_tools", s.ollama_read_tools, Defaulted);
    visit("ollama_write_tools", s.ollama_write_tools, Defaulted);
    visit("openai_read_tools", s.openai_read_tools, Defaulted);
    visit("openai_write_tools", s.openai_write_tools, Defaulted);
    visit("anthropic_read_tools", s.anthropic_read_tools, Defaulted);
    visit("anthropic_write_tools", s.anthropic_write_tools, Defaulted);
    visit("ollama_max_read_turns", s.ollama_max_read_turns, Defaulted);
    visit("ollama_max_write_turns", s.ollama_max_write_turns, Defaulted);
    visit("openai_max_read_turns", s.openai_max_read_turns, Defaulted);
    visit("openai_max_write_turns", s.openai_max_write_turns, Defaulted);
    visit("anthropic_max_read_turns", s.anthropic_max_read_turns, Defaulted);
    visit("anthropic_max_write_turns", s.anthropic_max_write_turns, Defaulted);
    visit("ollama_inject_story_bible", s.ollama_inject_story_bible, Defaulted);
    visit("openai_inject_story_bible", s.openai_inject_story_bible, Defaulted);
    visit("anthropic_inject_story_bible", s.anthropic_inject_story_bible, Defaulted);
    visit("ollama_num_ctx", s.ollama_num_ctx, Defaulted);
    visit("ollama_keep_alive", s.ollama_keep_alive, Defaulted);
    visit("agent_max_read_turns", s.agent_max_read_turns, Defaulted);
    visit("agent_max_write_turns", s.agent_max_write_turns, Defaulted);
    visit("show_trace", s.show_trace, Defaulted);
    visit("debug_dump_requests", s.debug_dump_requests, Defaulted);
    visit("embedding_provider", s.embedding_provider, Defaulted);
    visit("auto_index", s.auto_index, Defaulted);
    visit("auto_index_debounce_secs", s.auto_index_debounce_secs, Defaulted);
    visit("embedding_model", s.embedding_model, Required);
    visit("chunk_size", s.chunk_size, Required);
    visit("chunk_overlap", s.chunk_overlap, Required);
    visit("conversation_window", s.conversation_window, Required);
    visit("summarise_after", s.summarise_after, Required);
}

bool is_credential_key(std::string_view key) {
    for (const auto c : all_credentials) {
        if (credential_key(c) == key) return true;
    }
    return false;
}

}  // namespace

// These names must equal the keys in visit_fields: is_credential_key compares against them to keep
// the credentials out of the file.
std::string_view credential_key(Credential credential) {
    switch (credential) {
        case Credential::OpenAiApiKey: return "openai_api_key";
        case Credential::AnthropicApiKey: return "anthropic_api_key";
        case Credential::SubscriptionToken: return "subscription_token";
    }
    return "";
}

std::string& credential_field(Settings& settings, Credential credential) {
    switch (credential) {
        case Credential::OpenAiApiKey: return settings.openai_api_key;
        case Credential::AnthropicApiKey: return settings.anthropic_api_key;
        case Credential::SubscriptionToken: break;
    }
    // A reference has to be returned on every path, so the token's case shares this line with
    // values outside the enumeration.
    return settings.subscription_token;
}

const std::string& credential_field(const Settings& settings, Credential credential) {
    // The cast lets both overloads share one switch. It is harmless because the member is not
    // written and the result is const again.
    return credential_field(const_cast<Settings&>(settings), credential);
}

Settings default_settings() { return Settings{}; }

std::expected<Settings, std::string> read_settings(const json& value) {
    if (!value.is_object()) {
        return std::unexpected(fmt::format("invalid type: {}, expected struct Settings", args::describe(value)));
    }
    // The strict parser marks the first of two equal keys as discarded.
    for (const auto& [key, member] : value.items()) {
        if (member.is_discarded()) return std::unexpected(fmt::format("duplicate field `{}`", key));
    }
    // Absent optional keys keep what is set here, so the defaults must be in place before the
    // walk.
    Settings read = default_settings();
    // The one key whose value for absence differs from its first-run value.
    read.principles_k = 0;
    std::optional<std::string> failure;
    visit_fields(read, [&](const char* key, auto& field, Absent absent) {
        // The visitor cannot break off the walk, so the remaining calls do nothing. The failure
        // reported is thus the first in table order, not in the order of the text.
        if (failure) return;
        // Members are looked up by the table's keys, so unknown keys in the input are ignored.
        const auto it = value.find(key);
        if (it == value.end()) {
            if (absent == Absent::Required) failure = fmt::format("missing field `{}`", key);
            return;
        }
        // A key that is present must be valid even if it may be absent: a wrong type fails the
        // read and does not fall back to the default.
        auto parsed = read_field<std::decay_t<decltype(field)>>(*it);
        if (!parsed) {
            failure = std::move(parsed.error());
            return;
        }
        field = std::move(*parsed);
    });
    if (failure) return std::unexpected(std::move(*failure));
    return read;
}

std::expected<Settings, std::string> read_settings_text(std::string_view text) {
    // Repeated keys, nesting depth and trailing text are the strict parser's rules.
    auto parsed = providers::wire::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    return read_settings(*parsed);
}

namespace {

// The shared writer behind the JSON forms. When credentials are excluded their keys are missing
// altogether, not written as empty texts.
json settings_value(const Settings& settings, bool with_credentials) {
    json out = json::object();
    visit_fields(settings, [&](const char* key, const auto& field, Absent) {
        if (!with_credentials && is_credential_key(key)) return;
        using T = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<T, ProviderType>) {
            out[key] = std::string(providers::stored_name(field));
        } else if constexpr (std::is_same_v<T, EmbeddingProviderType>) {
            // Requires a value within the three names, as the index is not checked.
            out[key] = embedding_names[static_cast<std::size_t>(field)];
        } else {
            out[key] = field;
        }
    });
    return out;
}

}  // namespace

json settings_json(const Settings& settings, bool with_credentials) {
    return settings_value(settings, with_credentials);
}

std::string settings_file_text(const Settings& settings) {
    // Texts come from the user or the interface; a stray invalid byte must not
    // make the file unwritable.
    return settings_json(settings, false).dump(2, ' ', false, json::error_handler_t::replace);
}

// The hook the JSON library finds when a Settings is converted implicitly. It includes the
// credentials, so such a conversion must not be used for the file or a log.
void to_json(json& out, const Settings& settings) { out = settings_value(settings, true); }

// Builds the provider for the chosen type. The Ollama address comes from the user's settings, the
// others from the configured endpoints, which lets a caller direct those elsewhere through the
// config.
providers::ChatProvider chat_provider_from_settings(const Settings& settings, const providers::ProviderConfig& config) {
    using namespace providers;
    const auto& e = config.endpoints;
    switch (settings.provider_type) {
        case ProviderType::None: return ChatProvider{};
        case ProviderType::Ollama: return new_ollama_provider(settings.ollama_base_url, config.timeouts);
        case ProviderType::OpenAi:
            return new_openai_provider(settings.openai_api_key, e.openai_base_url, config.timeouts);
        case ProviderType::Anthropic:
            return new_anthropic_provider(settings.anthropic_api_key, e.anthropic_base_url, config.timeouts);
        case ProviderType::Subscription:
            return new_subscription_provider(settings.subscription_token, e.subscription_base_url, config.timeouts);
    }
    // Reached only by a value outside the enumeration, which is treated like None.
    return ChatProvider{};
}

// The embedding provider is chosen independently of the chat provider, so chat may use Anthropic
// while the embeddings come from Ollama. The chat constructors are reused for their address and
// client.
providers::EmbeddingProvider embedding_provider_from_settings(const Settings& settings,
                                                              const providers::ProviderConfig& config) {
    using namespace providers;
    using Kind = EmbeddingProvider::Kind;
    switch (settings.embedding_provider) {
        case EmbeddingProviderType::BuiltIn: return EmbeddingProvider{};
        case EmbeddingProviderType::Ollama: {
            auto chat = new_ollama_provider(settings.ollama_base_url, config.timeouts);
            // The chat client has no overall limit (a streamed answer takes what it takes);
            // a reply of vectors does.
            chat.client.total_timeout = config.timeouts.ollama_embed_request;
            // The limit must be set before this line, since the client is handed over here. The
            // credential stays empty for Ollama.
            return EmbeddingProvider{Kind::Ollama, std::move(chat.base_url), {}, chat.client};
        }
        case EmbeddingProviderType::OpenAi: {
            auto chat = new_openai_provider(settings.openai_api_key, config.endpoints.openai_base_url, config.timeouts);
            // Uses the same key as OpenAI chat, so an embedding choice of OpenAI depends on
            // openai_api_key even when chat runs elsewhere.
            return EmbeddingProvider{Kind::OpenAi, std::move(chat.base_url), std::move(chat.credential), chat.client};
        }
    }
    return EmbeddingProvider{};
}

}  // namespace tolvan::settings
