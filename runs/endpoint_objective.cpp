/*
 * Points the rollback's path buffers at one recorded endpoint at a time and evaluates the
 * objective's cell over them. The constructor saves the buffers before it binds the context; each
 * call overwrites them, and the destructor restores them.
 */
#include "runs/endpoint_objective.h"

#include "engine/endpoint_database.h"
#include "engine/evaluate.h"
#include "engine/rollback.h"
#include "lang/compiled_model.h"

namespace jov {

EndpointObjective::EndpointObjective(RunContext& context, ObjectiveCell& objective,
                                     std::uint32_t attributes)
    : context_(context),
      objective_(objective),
      saved_(context.rollback_state.buffers),
      binding_(context),
      further_(attributes > 1 ? attributes - 1 : 0) {}

EndpointObjective::~EndpointObjective() {
    // Runs before binding_ is destroyed, so the buffers are restored while the context is still
    // bound.
    AttributeBuffers& b = context_.rollback_state.buffers;
    b.path_value = saved_.path_value;
    b.path_probability = saved_.path_probability;
    b.attribute_vector = saved_.attribute_vector;
}

double EndpointObjective::operator()(const EndpointRecord& record) {
    AttributeBuffers& b = context_.rollback_state.buffers;
    b.path_value = record.value;
    b.path_probability = record.probability;
    for (std::size_t k = 0; k < further_.size(); ++k) further_[k] = record.further()[k];
    // further_ keeps its size after construction, so this pointer stays valid between calls.
    b.attribute_vector = further_.empty() ? nullptr : further_.data();
    return checked_number(context_, evaluate_value(context_, &objective_.cell));
}

}  // namespace jov
