/*
 * Turns a command's callback-style answer into a blocking call through a promise, then unwraps
 * that answer for tests. Mismatches are recorded as non-fatal failures, so each function still
 * returns something to its caller.
 */
#include "support/command_caller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace tolvan::testing {

Answer call_command(const CommandTable& table, const Services& services, const std::string& command, json args,
                    const std::string& window) {
    // Shared with the resolver: an answer that comes after the wait gave up
    // still has somewhere to go.
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    Invocation invocation{command, std::move(args), window,
                          Resolver([answered](Answer a) { answered->set_value(std::move(a)); })};
    if (!table.dispatch(invocation, services)) {
        ADD_FAILURE() << "unknown command " << command;
        return Answer::plain("unknown command " + command);
    }
    // Lets go of this function's copy of the resolver before waiting; from here on only what the
    // command kept can answer.
    invocation = Invocation{};
    if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << command << " did not answer";
        return Answer::plain(command + " did not answer");
    }
    return future.get();
}

json ok_value(const std::string& command, const Answer& answer) {
    // The dump is cut to 2000 characters to keep a failure message readable.
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump().substr(0, 2000);
    return answer.value;
}

std::string error_text(const std::string& command, const Answer& answer) {
    EXPECT_FALSE(answer.ok) << command << " succeeded: " << answer.value.dump().substr(0, 2000);
    // An object without a message gives an empty text; a value that is neither object nor string
    // is returned as its JSON dump.
    if (answer.value.is_object()) return answer.value.value("message", "");
    if (answer.value.is_string()) return answer.value.get<std::string>();
    return answer.value.dump();
}

}  // namespace tolvan::testing
