// The pipeline trace of one chat turn.

#include "engine/trace.hpp"

#include "engine/text_helpers.hpp"

namespace tolvan::engine {

PipelineTrace::PipelineTrace() : PipelineTrace([] { return std::chrono::steady_clock::now(); }) {}

// The start is read from the member, not from the parameter, which has been moved from by then.
// This relies on clock_ being declared before start_ in the class.
PipelineTrace::PipelineTrace(Clock clock) : clock_(std::move(clock)), start_(clock_()) {}

std::uint64_t PipelineTrace::elapsed_ms() const {
    const auto elapsed = clock_() - start_;
    // A supplied clock may step backwards; without this test a negative count would wrap to a huge
    // unsigned value.
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

const TraceStep* PipelineTrace::find(std::string_view label) const {
    // Searches from the newest step. The pointer returned is invalidated once another step is
    // recorded.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
        if (it->label == label) return &*it;
    }
    return nullptr;
}

void record_trace_step(PipelineTrace& trace, std::string_view label, json data) {
    trace.steps_.push_back({std::string(label), sorted_keys(std::move(data)), trace.elapsed_ms()});
}

void record_trace_step_value(PipelineTrace& trace, const std::string& label, json data) {
    record_trace_step(trace, label, std::move(data));
}

json serialize_trace_step(const PipelineTrace& trace) {
    json steps = json::array();
    for (const auto& step : trace.steps_) {
        json s = json::object();
        s["data"] = step.data;
        s["elapsed_ms"] = step.elapsed_ms;
        s["label"] = step.label;
        steps.push_back(std::move(s));
    }
    json out = json::object();
    out["steps"] = std::move(steps);
    // Read at the time of the call, so it can exceed the last step's time and grows between calls.
    out["total_ms"] = trace.elapsed_ms();
    return out;
}

}  // namespace tolvan::engine
