// The compiled model that policy tree and policy summary documents keep: a
// copy of another document's model, and its stored form in the document's
// archive. What travels is the skeleton the policy views need: the compile
// settings, the events with their states, state names and per-state arrays,
// the initial decision and the shape of the main sequence. Symbols, value
// cells, code, probability tables, payoff expressions, labels and the
// set-node list do not.
//
// Loads and copies use process-wide work state: one at a time, GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace jov {

struct CompiledModel;
struct EventNode;
struct SequenceNode;
class Archive;

// The loader's and copier's work state, owned by lang/model_store.cpp; each load and copy
// starts it anew.
struct ModelStoreGlobals {
    EventNode* event_node_tail = nullptr;  // the event-node list runs first node first
};
extern thread_local ModelStoreGlobals model_store_globals;

// Stored record tags.
inline constexpr std::uint16_t kStoredEndTag = 0;
inline constexpr std::uint16_t kStoredEventTag = 1;
inline constexpr std::uint16_t kStoredStateNameTag = 2;
inline constexpr std::uint16_t kStoredNodeTag = 3;
inline constexpr std::uint16_t kStoredGroupTag = 4;
inline constexpr std::uint16_t kStoredPayoffTag = 6;
inline constexpr std::uint16_t kStoredSetTag = 7;
inline constexpr std::uint16_t kStoredStopTag = 8;

// Longest event name a stored model holds.
inline constexpr int kStoredNameLimit = 257;

// Writes the stored form of `model` (the archive's format version decides
// whether the objective count is written). Returns 1, or 0 when writing the
// sequence failed; a failure before the sequence reaches the caller.
int save_compiled_model(CompiledModel& model, Archive& archive);

// Replaces the model's contents with the stored form read from the archive.
// Returns 1 on success and 0 on any failure, with the failure's text in
// *error_text when given; a damaged or truncated archive (a count or length
// beyond its limit or the bytes left, an unknown record) gives "Invalid file
// format.", memory the system refuses gives "Insufficient memory."; nothing is
// shown and the model is left released or partly read. Per-state arrays and
// branch slots are made only where the archive holds them, so a load costs
// memory in proportion to the bytes read whatever state counts the file claims.
int load_compiled_model(CompiledModel& model, Archive& archive, std::string* error_text = nullptr);

// Makes `target` a copy of `source` for a policy document, rebinding every
// event reference to the target's event of the same name. Fresh per-state
// arrays and branch slots are made where the source has them. Engine error 4
// when memory runs out.
void copy_compiled_model(CompiledModel& target, CompiledModel& source);

// One step and everything reachable from it.
void save_model_sequence(CompiledModel& model, Archive& archive, SequenceNode* node);
void load_model_sequence(CompiledModel& model, Archive& archive, std::int32_t verb,
                         std::uint16_t tag);
void copy_model_sequence(CompiledModel& target, SequenceNode* node);

}  // namespace jov
