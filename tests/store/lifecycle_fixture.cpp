/*
 * Runs application commands inside a test and waits for their answers. Commands go through
 * call_from, which dispatches on the real command table and blocks until the command resolves; ok
 * and error add the expected outcome and return the answer's value. Events are read back from a
 * recording bus, and the two-computer helpers release locks and swap files between commands.
 */
#include "lifecycle_fixture.hpp"

#include <future>
#include <mutex>

#include "app/command_registry.hpp"
#include "shell/runtime.hpp"
#include "store/project_lock.hpp"
#include "support/recording_bus.hpp"

namespace tolvan::testing {

// services_ is built from runtime_, states_ and bus_, so those members must be declared before it.
LifecycleTest::LifecycleTest()
    : home_(std::make_unique<TempHome>()),
      runtime_(std::make_unique<Runtime>(1, 1)),
      bus_(std::make_shared<RecordingBus>()),
      services_(std::make_unique<Services>(Services{*runtime_, states_, bus_})),
      table_(build_command_table()) {
    // The states of a running application, as its start-up registers them.
    register_all_states(states_);
}

LifecycleTest::~LifecycleTest() = default;

void TwoComputersTest::killed(const std::string& id) { store::release_project_lock(id); }

// The time is set under a temporary name and the rename comes last, so `to` never appears half
// written or with a new time.
void TwoComputersTest::copy_with_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::filesystem::path temp = to.string() + ".copying";
    std::filesystem::copy_file(from, temp, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::last_write_time(temp, std::filesystem::last_write_time(from));
    std::filesystem::rename(temp, to);
}

Answer LifecycleTest::call(const std::string& command, json args) {
    return call_from("main", command, std::move(args));
}

std::vector<json> LifecycleTest::events(const std::string& window, const std::string& name) const {
    return bus_->events(window, name);
}

void LifecycleTest::set_windows(std::vector<std::string> labels) { bus_->set_labels(std::move(labels)); }

Answer LifecycleTest::call_from(const std::string& window, const std::string& command, json args) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    Invocation invocation{command, std::move(args), window,
                          Resolver([&promise](Answer a) { promise.set_value(std::move(a)); })};
    // Returns before the wait: with no command to resolve the promise, get() would block forever.
    if (!table_.dispatch(invocation, *services_)) return Answer::plain("unknown command " + command);
    return future.get();
}

json LifecycleTest::ok(const std::string& command, json args, const std::string& window) {
    Answer answer = call_from(window, command, args);
    EXPECT_TRUE(answer.ok) << command << " " << args.dump() << " -> " << answer.value.dump();
    return answer.value;
}

json LifecycleTest::error(const std::string& command, json args) {
    Answer answer = call(command, args);
    EXPECT_FALSE(answer.ok) << command << " " << args.dump() << " unexpectedly answered " << answer.value.dump();
    return answer.value;
}

std::vector<std::string> LifecycleTest::unpack_folders() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code instead of exceptions, a missing projects folder gives an empty list.
    for (std::filesystem::directory_iterator it(projects_dir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("_unpack") || name == "_temp_unpack") out.push_back(name);
    }
    return out;
}

void LifecycleTest::switch_home() {
    // Destroys the old home first; assigning directly would build the new one while the old still
    // existed.
    home_.reset();
    home_ = std::make_unique<TempHome>();
}

CommandOutput git_in(const std::filesystem::path& dir, const std::string& arguments) {
    // The arguments reach the shell as they are, so callers quote them.
    return run_command("git -c safe.directory='*' -C " + quoted(dir) + " " + arguments);
}

}  // namespace tolvan::testing
