#include "host/bridge.hpp"

#include "host/runtime.hpp"
#include "util/log.hpp"

namespace tolvan::host {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";

// The envelope is written around the answer's own text: the answer tree is
// serialised once and never copied.
std::string result_message(const json& id, const Answer& answer) {
    std::string text = R"({"kind":"result","id":)";
    text += id.dump();
    text += answer.ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
    text += answer.value.dump();
    text += '}';
    return text;
}
}  // namespace

void Bridge::add_operation(std::string name, HostOperation operation) {
    operations_[std::move(name)] = std::move(operation);
}

std::string Bridge::result_text(const json& id, const Answer& answer) {
    try {
        return result_message(id, answer);
    } catch (const json::exception& e) {
        return result_message(id, Answer::plain(fmt::format("failed to serialize the answer: {}", e.what())));
    }
}

void Bridge::receive(std::string_view window, std::string_view text) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message["kind"].is_string()) {
        logging::get("app_lib")->warn("dropped a malformed bridge message from window {}", window);
        return;
    }
    const auto& kind = message["kind"].get_ref<const std::string&>();
    if (kind == "invoke" && message["cmd"].is_string()) {
        json args = message.contains("args") ? std::move(message["args"]) : json::object();
        invoke(std::string(window), message["id"], message["cmd"].get<std::string>(), std::move(args));
    } else if (kind == "emit" && message["event"].is_string()) {
        const auto& event = message["event"].get_ref<const std::string&>();
        const json& target = message["target"];
        if (target.is_string()) {
            services_.bus->emit_to(target.get<std::string>(), event, message["payload"]);
        } else {
            services_.bus->emit_all(event, message["payload"]);
        }
    } else {
        logging::get("app_lib")->warn("dropped a bridge message of kind {} from window {}", kind, window);
    }
}

void Bridge::invoke(std::string window, const json& id, std::string command, json args) {
    auto bus = services_.bus;
    Resolver resolver([bus, window, id](Answer answer) { bus->send_text(window, result_text(id, answer)); });

    if (command.starts_with(kPluginPrefix)) {
        auto found = operations_.find(command.substr(kPluginPrefix.size()));
        if (found == operations_.end()) {
            resolver.resolve(Answer::plain(fmt::format("Command {} not found", command)));
            return;
        }
        services_.runtime.post_main([operation = found->second, window, args = std::move(args), resolver] {
            resolver.resolve(operation(window, args));
        });
        return;
    }

    services_.runtime.post_main([this, invocation = Invocation{std::move(command), std::move(args), std::move(window),
                                                               std::move(resolver)}]() mutable {
        if (!table_.dispatch(invocation, services_)) {
            invocation.resolver.resolve(Answer::plain(fmt::format("Command {} not found", invocation.command)));
        }
    });
}

}  // namespace tolvan::host
