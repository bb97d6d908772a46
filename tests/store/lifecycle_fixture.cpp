#include "lifecycle_fixture.hpp"

#include <future>

#include "host/runtime.hpp"
#include "shell/shell.hpp"

namespace tolvan::testing {
namespace {

class SilentBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

}  // namespace

LifecycleTest::LifecycleTest()
    : home_(std::make_unique<TempHome>()),
      runtime_(std::make_unique<Runtime>(1, 1)),
      bus_(std::make_shared<SilentBus>()),
      services_(std::make_unique<Services>(Services{*runtime_, states_, bus_})),
      table_(build_command_table()) {}

LifecycleTest::~LifecycleTest() = default;

Answer LifecycleTest::call(const std::string& command, json args) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    Invocation invocation{command, std::move(args), "main",
                          Resolver([&promise](Answer a) { promise.set_value(std::move(a)); })};
    if (!table_.dispatch(invocation, *services_)) return Answer::plain("unknown command " + command);
    return future.get();
}

json LifecycleTest::ok(const std::string& command, json args) {
    Answer answer = call(command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args.dump() << " -> " << answer.value.dump();
    return answer.value;
}

json LifecycleTest::error(const std::string& command, json args) {
    Answer answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump() << " unexpectedly answered " << answer.value.dump();
    return answer.value;
}

void LifecycleTest::switch_home() {
    home_.reset();
    home_ = std::make_unique<TempHome>();
}

CommandOutput git_in(const std::filesystem::path& dir, const std::string& arguments) {
    return run_command("git -c safe.directory='*' -C " + quoted(dir) + " " + arguments);
}

}  // namespace tolvan::testing
