#pragma once
// The pipeline trace: the labelled, timed steps of one chat turn.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvan::engine {

struct TraceStep {
    std::string label;
    json data;
    std::uint64_t elapsed_ms = 0;
};

// The labelled, timed steps of one chat turn. Recording never fails and does
// not depend on whether the trace is shown.
class PipelineTrace {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    PipelineTrace();
    // A trace whose instants come from `clock` (tests).
    explicit PipelineTrace(Clock clock);

    const std::vector<TraceStep>& steps() const { return steps_; }
    // The last step with this label, if any.
    const TraceStep* find(std::string_view label) const;

private:
    friend void record_trace_step(PipelineTrace&, std::string_view, json);
    friend json serialize_trace_step(const PipelineTrace&);
    std::uint64_t elapsed_ms() const;

    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::vector<TraceStep> steps_;
};

// Appends a step; object members of the data are kept in ascending key order.
void record_trace_step(PipelineTrace& trace, std::string_view label, json data);
// The same for labels built at run time ("semantic_retrieval_0", "agent_call_1").
void record_trace_step_value(PipelineTrace& trace, const std::string& label, json data);
// {"steps": [{label, data, elapsed_ms}...], "total_ms"}.
json serialize_trace_step(const PipelineTrace& trace);

}  // namespace tolvan::engine
