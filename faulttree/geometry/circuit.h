// The circuit form of a fault tree: a series-parallel network through which current flows
// from a start terminal to an end terminal. Inputs are the basic events (conducting while the
// event has not occurred); an OR gate becomes a series block, an AND gate a parallel block,
// and NOT is pushed down to the inputs, so the network conducts exactly when the top event
// does not occur. Building places every element; evaluating follows the input states.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "faulttree/model/fault_tree_doc.h"

namespace jov::ft {

inline constexpr std::int32_t kCircuitSeries = 0;
inline constexpr std::int32_t kCircuitParallel = 1;
inline constexpr std::int32_t kCircuitInput = 2;

// Element flags.
inline constexpr std::uint32_t kCircuitNegated = 0x1;
inline constexpr std::uint32_t kCircuitOutsideCutSet = 0x2;
inline constexpr std::uint32_t kCircuitEventFalse = 0x4;
inline constexpr std::uint32_t kCircuitLabelTruncated = 0x8;
inline constexpr std::uint32_t kCircuitRepeated = 0x10;
inline constexpr std::uint32_t kCircuitConducting = 0x20;


struct CircuitElement {
    CircuitElement* child = nullptr;
    CircuitElement* next = nullptr;
    std::int32_t kind = kCircuitSeries;
    std::int32_t x = 0, y = 0;
    double xExact = 0, yExact = 0;
    std::int32_t rightX = 0;
    double rightXExact = 0;
    std::uint32_t flags = 0;
    FtRect hit;
    const char* label = nullptr;
    const char* longLabel = nullptr;
    std::string identifier;
};

// The elements of one circuit and the label texts made for it; freed together.
struct Circuit {
    CircuitElement* root = nullptr;
    std::deque<CircuitElement> elements;
    std::deque<std::string> texts;

    CircuitElement* NewElement();
    const char* Keep(std::string text);
    void Free();
};

// Places the elements of a circuit as they are built, left to right: series children side by
// side on one row, parallel branches 5 node half heights apart with a gate half width of gap
// between neighbouring blocks. Each block is linked in as it is made: as the parent's first
// child when a parent is given, else after the previous element.
class CircuitPlacer {
public:
    CircuitPlacer(Circuit& circuit, std::int32_t label_width) : circuit_(circuit), label_width_(label_width) {}

    // Starts at the first input's place: half a label width in, row 0.
    void Start() {
        x_ = label_width_ / 2;
        y_ = 0;
        gap_ = false;
    }
    CircuitElement* BeginBlock(bool parallel, std::int32_t u, CircuitElement* parent, CircuitElement* prev);
    // Around each child of the block, in order.
    void BeforeChild(const CircuitElement* block);
    void AfterChild(const CircuitElement* block, std::int32_t u, std::int32_t v);
    void EndBlock(CircuitElement* block, std::int32_t v);
    // An input at the current place.
    CircuitElement* Input(std::uint32_t flags, CircuitElement* parent, CircuitElement* prev);
    static void Link(CircuitElement* e, CircuitElement* parent, CircuitElement* prev);

private:
    Circuit& circuit_;
    std::int32_t label_width_;
    std::int32_t x_ = 0, y_ = 0;
    bool gap_ = false;
    std::vector<std::int32_t> extremes_;  // per open block: widest x (parallel), lowest y (series)
};

// Builds the circuit of the document's top node. label_width is the view's label width
// (16 gate half widths with long names, else 8); period is the series period shown, or
// kNoPeriod. Returns 1 on success; 0 on failure with the circuit freed and the message in
// error (a node in error is also shown through the document's view).
int build_circuit_diagram(CFaultTreeDoc& doc, Circuit& circuit, std::int32_t label_width, std::int32_t period,
                          std::string& error);

// Finds and caches the document's top node and names its unnamed module instances; an empty
// result, else the message.
std::string prepare_circuit_top(CFaultTreeDoc& doc);

// Whether the element conducts: a series block when all children do, a parallel block when
// any does, an input when exactly one of Negated and EventFalse is set.
bool circuit_conducts(const CircuitElement* element);
// Sets or clears EventFalse on the root from its conduction; returns the conduction.
bool evaluate_circuit(CircuitElement* root);
// Toggles EventFalse on every input with the identifier.
void toggle_circuit_input(CircuitElement* root, const std::string& identifier);
// The first input with the identifier, depth first; with mark it also gets Repeated.
CircuitElement* circuit_find_input(CircuitElement* element, const std::string& identifier, bool mark);
void circuit_shift_y(CircuitElement* element, std::int32_t dy);
void circuit_translate(CircuitElement* element, std::int32_t dx, std::int32_t dy);
void circuit_save_positions(CircuitElement* element);
// "_2_0" style suffix of the numbered module instances in an identifier (innermost first);
// empty when made only of '_' and '0'.
std::string circuit_instance_suffix(const std::string& identifier);

template <typename F>
void circuit_for_each(CircuitElement* e, F&& f) {
    for (; e; e = e->next) {
        f(e);
        circuit_for_each(e->child, f);
    }
}

}  // namespace jov::ft
