#pragma once
// Whether the AI back end chosen in the settings can be reached now, which
// models it offers, the one line the interface shows about it and, for the
// subscription service, the credit balance. Provider failures never fail the
// check; they show in `connected` and `message`.

#include <optional>
#include <string>
#include <vector>

#include "providers/providers.hpp"
#include "settings/settings.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::settings {

using providers::ModelDetail;

struct SubscriptionBalance {
    double budget_credits = 0;
    double spent_credits = 0;
    double remaining_credits = 0;

    bool operator==(const SubscriptionBalance&) const = default;
};

struct ProviderStatus {
    bool connected = false;
    std::vector<std::string> models;
    std::vector<ModelDetail> model_details;
    ProviderType provider_type = ProviderType::None;
    std::string message;
    std::optional<SubscriptionBalance> subscription_balance;
};

json model_detail_json(const ModelDetail& detail);
json provider_status_json(const ProviderStatus& status);

// The limit of each request of a check; each covers the whole exchange.
struct StatusTimeouts {
    providers::Millis ollama_probe{3'000};
    providers::Millis ollama_listing{3'000};
    providers::Millis ollama_show{5'000};
    providers::Millis openai_models{5'000};
    providers::Millis anthropic_probe{10'000};
    providers::Millis subscription_probe{5'000};
    providers::Millis subscription_models{10'000};
    providers::Millis subscription_balance{5'000};
};

struct StatusOptions {
    providers::ProviderConfig config = providers::ProviderConfig::standard();
    StatusTimeouts timeouts;
};

// The check against the given settings.
ProviderStatus check_provider_status_for(const Settings& settings, const StatusOptions& options = {});
// Loads the settings afresh and checks; fails only when they cannot be loaded.
Result<ProviderStatus> check_provider_health(const StatusOptions& options = {});

}  // namespace tolvan::settings
