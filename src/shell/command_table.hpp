#pragma once
// The command table: every interface command by its exact name, its arguments
// read in declaration order before the body runs, and exactly one answer per
// call. Synchronous commands run on the main executor; asynchronous ones as
// tasks of the runtime.
//
// A subsystem adds its commands with
//     table.sync("rename_project", rename_project, "projectId", "newName");
// where the handler takes (const CommandContext&, then one parameter per key)
// and answers Result<json>. A parameter of type std::optional<T> is optional,
// a Channel parameter reads a channel reference.

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/channel.hpp"
#include "shell/command_args.hpp"
#include "shell/managed_states.hpp"
#include "shell/window_bus.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan {

class Runtime;

// What goes back to the waiting call: the result, the AppError object, or a
// plain text from the command layer itself.
struct Answer {
    bool ok = true;
    json value;

    static Answer success(json value) { return {true, std::move(value)}; }
    static Answer error(const AppError& error) { return {false, error.to_json()}; }
    static Answer plain(std::string text) { return {false, json(std::move(text))}; }
};

// A result that is raw bytes (a PDF, an EPUB file). The bridge carries it in
// its byte form, never as an array of numbers; only a whole result may be bytes.
json bytes_result(std::string_view bytes);
json bytes_result(std::vector<std::uint8_t>&& bytes);  // takes the bytes over without a copy

// The handle through which a call is answered. Copies share one slot: only the
// first answer is delivered. A call that is dropped unanswered is rejected, so
// the interface never waits forever.
class Resolver {
public:
    using Sink = std::function<void(Answer)>;

    Resolver() = default;
    explicit Resolver(Sink sink) : slot_(std::make_shared<Slot>(std::move(sink))) {}

    void resolve(Answer answer) const;
    bool answered() const { return !slot_ || slot_->answered.load(); }

private:
    struct Slot {
        explicit Slot(Sink s) : sink(std::move(s)) {}
        ~Slot();
        Sink sink;
        std::atomic<bool> answered{false};
    };
    std::shared_ptr<Slot> slot_;
};

struct Services {
    Runtime& runtime;
    ManagedStates& states;
    std::shared_ptr<WindowBus> bus;
};

struct Invocation {
    std::string command;
    json args = json::object();
    std::string window;
    Resolver resolver;
};

// What a running command may reach besides its arguments.
struct CommandContext {
    const Services& services;
    std::string window;

    template <class T>
    T& state() const {
        return services.states.get<T>();
    }
    WindowBus& bus() const { return *services.bus; }
    Runtime& runtime() const { return services.runtime; }
};

enum class CommandKind { Sync, Async };

class CommandTable {
public:
    template <class F, class... Keys>
    void sync(std::string name, F handler, Keys... keys) {
        add(std::move(name), CommandKind::Sync, std::move(handler), keys...);
    }

    template <class F, class... Keys>
    void async(std::string name, F handler, Keys... keys) {
        add(std::move(name), CommandKind::Async, std::move(handler), keys...);
    }

    // Routes one call. False when the name is not in the table (nothing else
    // happens then); true when the call is, or will be, answered by the command.
    // Must run on the main executor.
    bool dispatch(Invocation& invocation, const Services& services) const;

    bool contains(std::string_view name) const { return entries_.contains(std::string(name)); }
    std::size_t size() const { return entries_.size(); }
    std::vector<std::string> names() const;

private:
    using Runner = std::function<Answer(const json& args, const CommandContext& ctx)>;
    struct Entry {
        CommandKind kind;
        Runner run;
    };

    template <class F, class... Keys>
    void add(std::string name, CommandKind kind, F handler, Keys... keys);
    void insert(std::string name, Entry entry);

    std::unordered_map<std::string, Entry> entries_;
};

namespace detail {

template <class F>
struct HandlerTraits : HandlerTraits<decltype(&F::operator())> {};
template <class C, class R, class Ctx, class... A>
struct HandlerTraits<R (C::*)(Ctx, A...) const> {
    using Params = std::tuple<std::decay_t<A>...>;
};
template <class C, class R, class Ctx, class... A>
struct HandlerTraits<R (C::*)(Ctx, A...)> {
    using Params = std::tuple<std::decay_t<A>...>;
};
template <class R, class Ctx, class... A>
struct HandlerTraits<R (*)(Ctx, A...)> {
    using Params = std::tuple<std::decay_t<A>...>;
};
template <class R, class Ctx, class... A>
struct HandlerTraits<R(Ctx, A...)> : HandlerTraits<R (*)(Ctx, A...)> {};

std::string argument_error(std::string_view key, std::string_view command, std::string_view reason);

template <class T>
inline constexpr bool is_optional_v = args::is_specialization_v<T, std::optional>;

// One parameter: the value, or the full "invalid args" text.
template <class T>
std::expected<T, std::string> read_argument(const json& arguments, std::string_view command, std::string_view key,
                                            const CommandContext& ctx) {
    if (!arguments.is_object()) {
        return std::unexpected(argument_error(
            key, command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
    }
    auto found = arguments.find(key);
    if (found == arguments.end()) {
        if constexpr (is_optional_v<T>) {
            return T{};
        } else {
            return std::unexpected(
                argument_error(key, command, fmt::format("command {} missing required key {}", command, key)));
        }
    }
    // Every text argument, alone or inside a list, map or record, in one place.
    if (args::holds_nul(*found)) return std::unexpected(argument_error(key, command, args::nul_refusal));
    if constexpr (std::is_same_v<T, Channel>) {
        auto id = Channel::parse_reference(*found);
        if (!id) return std::unexpected(argument_error(key, command, id.error()));
        return Channel(ctx.services.bus, ctx.window, *id);
    } else {
        auto value = args::read_value<T>(*found);
        if (!value) return std::unexpected(argument_error(key, command, value.error()));
        return std::move(*value);
    }
}

template <class Params, std::size_t... I>
std::expected<Params, std::string> read_arguments(const json& arguments, std::string_view command,
                                                  const std::array<std::string_view, sizeof...(I)>& keys,
                                                  const CommandContext& ctx, std::index_sequence<I...>) {
    (void)command;
    (void)keys;
    (void)ctx;
    Params params;
    std::string failure;
    // Declaration order; the first failure ends the reading.
    (void)(([&] {
        auto value = read_argument<std::tuple_element_t<I, Params>>(arguments, command, keys[I], ctx);
        if (!value) {
            failure = std::move(value.error());
            return false;
        }
        std::get<I>(params) = std::move(*value);
        return true;
    }() && ...));
    if (!failure.empty()) return std::unexpected(std::move(failure));
    return params;
}

}  // namespace detail

template <class F, class... Keys>
void CommandTable::add(std::string name, CommandKind kind, F handler, Keys... keys) {
    using Params = typename detail::HandlerTraits<std::remove_pointer_t<F>>::Params;
    static_assert(std::tuple_size_v<Params> == sizeof...(Keys), "one argument key per handler parameter");
    std::array<std::string_view, sizeof...(Keys)> key_list{std::string_view(keys)...};
    Runner run = [name, key_list, handler = std::move(handler)](const json& arguments,
                                                                const CommandContext& ctx) -> Answer {
        auto params =
            detail::read_arguments<Params>(arguments, name, key_list, ctx, std::make_index_sequence<sizeof...(Keys)>{});
        if (!params) return Answer::plain(std::move(params.error()));
        Result<json> result =
            std::apply([&](auto&&... values) { return handler(ctx, std::forward<decltype(values)>(values)...); },
                       std::move(*params));
        if (!result) return Answer::error(result.error());
        return Answer::success(std::move(*result));
    };
    insert(std::move(name), Entry{kind, std::move(run)});
}

}  // namespace tolvan
