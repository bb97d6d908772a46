/*
 * Asks two back ends what they offer: OpenAI for its chat models, Ollama for the capabilities of
 * one model. Both functions build an HttpRequest, run it whole through `perform` and decode the
 * body with a `wire` reader. The OpenAI listing reports a bad key, a transport failure and an
 * unreadable body as separate errors, while the Ollama probe answers nullopt when there is no body
 * or it does not decode.
 */
#include "providers/model_listing.hpp"

#include "providers/formats.hpp"
#include "providers/wire_records.hpp"

namespace tolvan::providers {

std::expected<std::vector<ModelDetail>, ProviderError> list_openai_models(const ChatProvider& provider) {
    if (auto present = require_openai_key(provider.credential); !present) return std::unexpected(present.error());
    // Checked before the request is built, so a key holding a line break, say, ends here and never
    // reaches the Authorization header.
    if (!is_valid_header_value(provider.credential)) {
        return std::unexpected(ProviderError::http("builder error: the key holds characters a header cannot carry"));
    }
    HttpRequest http;
    http.method = "GET";
    http.url = provider.base_url + "/v1/models";
    http.set_header("Authorization", "Bearer " + provider.credential);
    http.timeout = provider.timeouts.openai_models;
    auto response = perform(provider.client, http);
    if (!response) return std::unexpected(ProviderError::http(response.error()));
    // Tested before the body, because a failed status may come without one: a 401 gives an empty
    // list, not a parse error.
    if (response->status < 200 || response->status > 299) return std::vector<ModelDetail>{};
    if (!response->body) return std::unexpected(ProviderError::parse(decode_failure_text));
    auto reply = wire::read_openai_models_resp(*response->body);
    if (!reply) return std::unexpected(ProviderError::parse(decode_failure_text));
    std::vector<ModelDetail> models;
    for (auto& id : reply->ids) {
        if (wire::is_openai_chat_model(id))
            models.push_back(ModelDetail{id, std::nullopt, std::nullopt, std::nullopt, true});
    }
    return models;
}

std::optional<std::vector<std::string>> ollama_model_capabilities(const HttpClient& client, const std::string& show_url,
                                                                  const std::string& model, Millis timeout) {
    HttpRequest http;
    http.method = "POST";
    http.url = show_url;
    http.set_header("content-type", "application/json");
    json body = json::object();
    body["name"] = model;
    http.body = to_wire_text(body);
    http.timeout = timeout;
    auto response = perform(client, http);
    if (!response || !response->body) return std::nullopt;
    auto reply = wire::read_ollama_show_resp(*response->body);
    if (!reply) return std::nullopt;
    // Moved by hand, since returning a part of a local would otherwise copy it.
    return std::move(reply->capabilities);
}

}  // namespace tolvan::providers
