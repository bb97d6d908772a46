/*
 * Turns a window's text messages into command calls and events, and turns answers back into text.
 * A message is scanned once for depth and id, then built as a tree, and its byte arguments are
 * decoded before the call is posted to the main executor. The answer travels through a resolver
 * that holds the bus, the window label and the call id, so it can be sent after the message itself
 * is gone.
 */
#include "host/bridge.hpp"

#include <malloc.h>

#include "shell/runtime.hpp"
#include "util/base64.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"

namespace tolvan::host {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
// Past this a message is answered once as text and its memory handed back.
constexpr std::size_t kLargeMessageBytes = 1u << 20;

// A first pass over a message that builds nothing: it finds how deep the text
// nests and the call's id, so that a message too deep to build, or one that
// cannot be read, can still be answered.
class MessageProbe {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() {
        return value([] { return json(nullptr); });
    }
    bool boolean(bool v) {
        return value([v] { return json(v); });
    }
    bool number_integer(number_integer_t v) {
        return value([v] { return json(v); });
    }
    bool number_unsigned(number_unsigned_t v) {
        return value([v] { return json(v); });
    }
    bool number_float(number_float_t v, const string_t&) {
        return value([v] { return json(v); });
    }
    bool string(string_t& v) {
        return value([&v] { return json(v); });
    }
    bool binary(binary_t&) {
        return value([] { return json(nullptr); });
    }
    bool start_object(std::size_t) { return enter(); }
    bool start_array(std::size_t) { return enter(); }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }
    bool key(string_t& k) {
        // Depth 1 is the outermost container, so an "id" inside args is passed over:
        // {"args":{"id":3},"id":7} yields 7.
        at_id_ = depth_ == 1 && k == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        problem = e.what();
        return false;
    }

    std::optional<json> id;
    std::string problem;
    // Stopping the scan from enter() reports no parse error and leaves `problem` empty, so this
    // flag carries the reason instead.
    bool too_deep = false;

private:
    template <class Make>
    bool value(Make make) {
        // Only a plain value is kept as the id. An object or array after "id" clears the flag in
        // enter(), and the call then counts as having no id.
        if (at_id_) id = make();
        at_id_ = false;
        return true;
    }
    bool enter() {
        at_id_ = false;
        // The count rises before the comparison, so 128 open containers pass and the 129th ends
        // the scan.
        if (++depth_ > Bridge::kMaxDepth) {
            too_deep = true;
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    bool at_id_ = false;
};

// The envelope is written around the answer's own text: the answer tree is
// serialised once, straight into the message, and never copied. A result of
// raw bytes goes as base64 in "bytes" in place of "value": a number per byte
// would cost several times the file's size to write, send and read back.
std::string result_message(const json& id, const Answer& answer) {
    std::string text = R"({"kind":"result","id":)";
    text += id.dump();
    if (answer.ok && answer.value.is_binary()) {
        const auto& bytes = answer.value.get_binary();
        // The 32 spare characters cover the fixed text and the last, partly filled base64 group.
        // Ten bytes reserve 3 * 4 + 32 = 44 more, while 16 of base64 and 22 of envelope need 38.
        text.reserve(text.size() + bytes.size() / 3 * 4 + 32);
        text += R"(,"ok":true,"bytes":")";
        append_base64(text, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        text += "\"}";
        return text;
    }
    text += answer.ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)";
    append_json_text(text, answer.value);
    text += '}';
    return text;
}

// An invoke names its byte arguments in "bytes"; each such top-level argument
// arrives as base64 text and becomes a byte value before the command reads it.
std::optional<std::string> decode_byte_arguments(const json& names, json& args, std::string_view command) {
    if (!names.is_array() || !args.is_object()) return std::string("invalid message: bytes must name arguments");
    for (const auto& name : names) {
        if (!name.is_string()) return std::string("invalid message: bytes must name arguments");
        const auto& key = name.get_ref<const std::string&>();
        auto found = args.find(key);
        // A name listed twice also ends here, as the first round has already turned that argument
        // from text into bytes.
        if (found == args.end() || !found->is_string()) {
            return detail::argument_error(key, command, "the bytes are missing");
        }
        auto decoded = decode_base64(found->get_ref<const std::string&>());
        if (!decoded) return detail::argument_error(key, command, "the bytes are not base64");
        const auto* data = reinterpret_cast<const std::uint8_t*>(decoded->data());
        *found = json::binary(std::vector<std::uint8_t>(data, data + decoded->size()));
    }
    return std::nullopt;
}
}  // namespace

// Adding a name again replaces the earlier operation. The map has no lock and invoke() reads it,
// so operations must be added before messages start to arrive.
void Bridge::add_operation(std::string name, HostOperation operation) {
    operations_[std::move(name)] = std::move(operation);
}

std::string Bridge::result_text(const json& id, const Answer& answer) {
    try {
        return result_message(id, answer);
    } catch (const json::exception& e) {
        // The half-written text is lost with the exception, so the window gets one complete
        // rejection and its call does not stay open.
        return result_message(id, Answer::plain(fmt::format("failed to serialize the answer: {}", e.what())));
    }
}

void Bridge::receive(std::string_view window, std::string_view text) {
    // Declared before the message tree so that it is destroyed after it, on every return path.
    // Trimming earlier would find the tree's memory still in use.
    struct GiveBack {
        bool large;
        ~GiveBack() {
            if (large) malloc_trim(0);
        }
    } give_back{text.size() > kLargeMessageBytes};
    auto log = logging::get("app_lib");
    if (text.size() > kMaxMessageBytes) {
        log->warn("dropped a bridge message of {} bytes from window {}", text.size(), window);
        return;
    }
    MessageProbe probe;
    const bool readable = json::sax_parse(text, &probe);
    // The id can only be used if it came before the point where the scan stopped.
    // {"id":7,"args":[[... is answered when too deep, but the same call with its id written last
    // is dropped.
    if (!readable || probe.too_deep) {
        const std::string reason = probe.too_deep ? fmt::format("invalid args: nested deeper than {} levels", kMaxDepth)
                                                  : fmt::format("invalid message: {}", probe.problem);
        if (!probe.id) {
            log->warn("dropped an unreadable bridge message from window {}: {}", window, reason);
            return;
        }
        log->warn("refused an unreadable bridge message from window {}: {}", window, reason);
        services_.bus->send_text(window, result_text(*probe.id, Answer::plain(reason)));
        return;
    }
    json message = json::parse(text, nullptr, false);
    // The order matters: indexing by key throws on a value such as an array. On an object a
    // missing key reads as null, so an absent kind fails the string test.
    if (message.is_discarded() || !message.is_object() || !message["kind"].is_string()) {
        log->warn("dropped a malformed bridge message from window {}", window);
        return;
    }
    const auto& kind = message["kind"].get_ref<const std::string&>();
    if (kind == "invoke" && message["cmd"].is_string()) {
        json args = message.contains("args") ? std::move(message["args"]) : json::object();
        const auto& command = message["cmd"].get_ref<const std::string&>();
        if (message.contains("bytes")) {
            // Decoding comes before invoke(), so a bad byte argument is answered here and the
            // command does not run.
            if (auto problem = decode_byte_arguments(message["bytes"], args, command)) {
                services_.bus->send_text(window, result_text(message["id"], Answer::plain(std::move(*problem))));
                return;
            }
        }
        invoke(std::string(window), message["id"], command, std::move(args));
    } else if (kind == "emit" && message["event"].is_string()) {
        const auto& event = message["event"].get_ref<const std::string&>();
        const json& target = message["target"];
        // A target that is absent or not a string means all windows. An absent payload is sent as
        // null.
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
    // Captures no `this`: the shared bus, label and id are all an answer needs, whichever thread
    // it comes from.
    Resolver resolver([bus, window, id](Answer answer) { bus->send_text(window, result_text(id, answer)); });

    if (command.starts_with(kPluginPrefix)) {
        // The lookup uses the name without its prefix: "plugin:a|b" finds the operation added as
        // "a|b".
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

    // Unlike the operation task above, this one uses the bridge's table and services when it runs,
    // so the bridge must still exist then.
    services_.runtime.post_main([this, invocation = Invocation{std::move(command), std::move(args), std::move(window),
                                                               std::move(resolver)}]() mutable {
        if (!table_.dispatch(invocation, services_)) {
            invocation.resolver.resolve(Answer::plain(fmt::format("Command {} not found", invocation.command)));
        }
    });
}

}  // namespace tolvan::host
