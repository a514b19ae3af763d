// The objective function's value at a recorded endpoint, evaluated as the rollback evaluates it
// at an endpoint: over the record's value (the first attribute), its probability and its further
// attribute values. While it lives, the run context is bound and its path buffers are the
// endpoint's; both are put back when it goes. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/run_context.h"

namespace jov {

struct EndpointRecord;
struct ObjectiveCell;

class EndpointObjective {
public:
    // `attributes`: the endpoint database's attribute count.
    EndpointObjective(RunContext& context, ObjectiveCell& objective, std::uint32_t attributes);
    ~EndpointObjective();
    EndpointObjective(const EndpointObjective&) = delete;
    EndpointObjective& operator=(const EndpointObjective&) = delete;

    // The objective's value at the endpoint; an evaluation error raises as in a run.
    double operator()(const EndpointRecord& record);

private:
    RunContext& context_;
    ObjectiveCell& objective_;
    AttributeBuffers saved_;
    RunBinding binding_;
    std::vector<double> further_;
};

}  // namespace jov
