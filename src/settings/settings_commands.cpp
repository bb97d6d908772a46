#include "settings/settings_commands.hpp"

#include "settings/model_pull.hpp"
#include "settings/provider_status.hpp"
#include "settings/settings_file.hpp"
#include "settings/system_info.hpp"
#include "shell/run_cancels.hpp"

namespace tolvan::args {

// The settings reader gives its refusal text as it is, for the command layer's
// "invalid args" rejection.
template <>
struct Reader<settings::Settings> {
    static std::expected<settings::Settings, std::string> read(const json& value) {
        return settings::read_settings(value);
    }
};

}  // namespace tolvan::args

namespace tolvan::settings {

namespace {

// The record, then where its keys are kept, so the settings page can say so.
json settings_reply(const Settings& settings) {
    json reply = settings;
    const KeyStorage storage = key_storage();
    json where = {{"kind", storage.kind == KeyStorage::Kind::File ? "file" : "system"}};
    if (storage.kind == KeyStorage::Kind::File) where["path"] = storage.path.string();
    reply["key_storage"] = std::move(where);
    return reply;
}

Result<json> get_settings(const CommandContext&) {
    auto settings = load_settings();
    if (!settings) return fail(settings.error());
    return settings_reply(*settings);
}

// The reply is the record as read and stored, not read back from the file.
Result<json> update_settings(const CommandContext&, Settings settings) {
    if (auto saved = save_settings(settings); !saved) return fail(saved.error());
    return settings_reply(settings);
}

Result<json> check_provider_status(const CommandContext&) {
    auto status = check_provider_health();
    if (!status) return fail(status.error());
    return provider_status_json(*status);
}

Result<json> get_system_info(const CommandContext&) { return system_info_json(system_info()); }

Result<json> pull_model(const CommandContext& ctx, std::string model, std::string base_url, Channel on_event) {
    // A window that has gone does not stop the pull; the writer's cancel does.
    const auto run = ctx.state<RunCancels>().start(RunKind::ModelPull);
    const PullSink sink = [&on_event](std::string_view type, const json& data) { on_event.send(type, data); };
    if (auto pulled = pull_ollama_model(model, base_url, sink, run.stop()); !pulled) return fail(pulled.error());
    return nullptr;
}

Result<json> cancel_model_pull(const CommandContext& ctx) {
    ctx.state<RunCancels>().cancel(RunKind::ModelPull);
    return nullptr;
}

}  // namespace

void register_commands(CommandTable& table) {
    table.sync("get_settings", get_settings);
    table.sync("update_settings", update_settings, "settings");
    table.async("check_provider_status", check_provider_status);
    table.sync("get_system_info", get_system_info);
    table.async("pull_ollama_model", pull_model, "model", "baseUrl", "onEvent");
    table.sync("cancel_model_pull", cancel_model_pull);
}

}  // namespace tolvan::settings
