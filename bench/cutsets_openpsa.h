// Reads the fault trees of an Open-PSA model-exchange XML file (the subset the public
// benchmark trees use: define-gate with or, and, not, xor, atleast and nested formulas;
// define-basic-event with a float probability) into a fault-tree formula.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "faulttree/analysis/formula.h"

namespace jov::bench {

// Turns fault trees into text and back. The tag scanner cuts XML into a flat list, and the reader
// walks that list once, keeping the current gate and a stack of open operators to rebuild the
// nesting the list has lost. Gates and events refer to one another by index into the formula's
// gate and event lists, so a name may be used before its definition is reached. Two writers take a
// finished formula: one emits declarations in dependency order from the top gate down, the other
// emits XML in the form the reader accepts.
struct XmlTag {
    std::string name;
    std::map<std::string, std::string> attributes;
    bool closing = false;       // </name>
    bool self_closing = false;  // <name/>
};

// The tags of an XML text in order; declarations and comments are skipped.
inline std::vector<XmlTag> xml_tags(const std::string& text) {
    std::vector<XmlTag> tags;
    std::size_t i = 0;
    while ((i = text.find('<', i)) != std::string::npos) {
        // Comments are handled before the general search for '>', because a comment may itself
        // contain '>' or whole tags.
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i);
            // A comment that never closes ends the scan with the tags found so far, whereas an
            // unclosed tag throws.
            if (end == std::string::npos) break;
            i = end + 3;
            continue;
        }
        const std::size_t end = text.find('>', i);
        if (end == std::string::npos) throw std::runtime_error("unterminated tag");
        std::string body = text.substr(i + 1, end - i - 1);
        i = end + 1;
        if (body.empty() || body[0] == '?' || body[0] == '!') continue;
        XmlTag tag;
        if (body[0] == '/') {
            tag.closing = true;
            // The slash goes so that the opening and closing tags end up with the same name and
            // differ only in the flag.
            body.erase(0, 1);
        }
        // The trailing slash must go before the name is cut out, or "<or/>" would yield the name
        // "or/".
        if (!body.empty() && body.back() == '/') {
            tag.self_closing = true;
            body.pop_back();
        }
        std::size_t p = 0;
        while (p < body.size() && !isspace(static_cast<unsigned char>(body[p]))) ++p;
        tag.name = body.substr(0, p);
        // Each pass takes one key and its quoted value. For the body gate name="G1", p starts at
        // 4, the '=' is at 9 and the quotes at 10 and 13, so the value is the 2 characters from 11
        // and p moves to 14, the end. A missing '=' or quote stops the loop but keeps the tag with
        // the attributes already read.
        while (p < body.size()) {
            while (p < body.size() && isspace(static_cast<unsigned char>(body[p]))) ++p;
            const std::size_t eq = body.find('=', p);
            if (eq == std::string::npos) break;
            std::string key = body.substr(p, eq - p);
            while (!key.empty() && isspace(static_cast<unsigned char>(key.back()))) key.pop_back();
            const std::size_t q1 = body.find_first_of("\"'", eq);
            if (q1 == std::string::npos) break;
            // The value ends at the same quote character that opened it, so the other kind may
            // appear inside.
            const std::size_t q2 = body.find(body[q1], q1 + 1);
            if (q2 == std::string::npos) break;
            tag.attributes[key] = body.substr(q1 + 1, q2 - q1 - 1);
            p = q2 + 1;
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

// Builds the formula in its members while reading. Gates and events get an index when first
// mentioned, whether by a definition or by a reference, and the definition fills in the entry
// later.
class OpenPsaReader {
public:
    ft::FaultTreeFormula read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw std::runtime_error("cannot open " + path);
        std::stringstream text;
        text << in.rdbuf();
        return read(text.str());
    }

    // One pass over the tags. Between the opening and closing define-gate, operators push and pop
    // the stack and references become operands of the innermost open operator. A missing required
    // attribute throws from at(), and a malformed number throws from stod or stoi.
    ft::FaultTreeFormula read(const std::string& text) {
        const std::vector<XmlTag> tags = xml_tags(text);
        std::vector<char> referenced;
        std::vector<std::int32_t> open;  // gates whose formula is being read, innermost last
        std::string event_being_defined;
        for (const XmlTag& tag : tags) {
            if (tag.name == "define-gate" && !tag.closing) {
                current_gate_ = gate_index(tag.attributes.at("name"));
                defined_.resize(formula_.gates.size());
                defined_[static_cast<std::size_t>(current_gate_)] = 1;
                formula_started_ = false;
            } else if (tag.name == "define-gate" && tag.closing) {
                // With -1 here, operator and reference tags outside a gate definition match no
                // branch and are ignored.
                current_gate_ = -1;
            } else if (tag.name == "define-basic-event" && !tag.closing) {
                event_being_defined = tag.attributes.at("name");
            } else if (tag.name == "define-basic-event" && tag.closing) {
                event_being_defined.clear();
            } else if (tag.name == "float" && !event_being_defined.empty()) {
                // The event may not have been mentioned yet, in which case event_index creates it;
                // either way the probability lands on the one entry for that name.
                formula_.events[static_cast<std::size_t>(event_index(event_being_defined))].probability =
                    std::stod(tag.attributes.at("value"));
            } else if (current_gate_ >= 0 && is_operator(tag.name)) {
                if (tag.closing) {
                    open.pop_back();
                    continue;
                }
                std::int32_t g;
                // The outermost operator describes the defined gate itself. Every further operator
                // in the same definition gets a gate of its own, made an operand of the innermost
                // open one.
                if (!formula_started_) {
                    g = current_gate_;
                    formula_started_ = true;
                } else {
                    // The index is taken before add_gate appends, so it is the new gate's index
                    // and also makes its name distinct: a nested formula in G1 when 5 gates exist
                    // becomes G1_5. The kOr passed in is a placeholder until the tag's operator is
                    // set below.
                    g = static_cast<std::int32_t>(formula_.gates.size());
                    formula_.add_gate(formula_.gates[static_cast<std::size_t>(current_gate_)].name + "_" +
                                          std::to_string(g),
                                      ft::GateOp::kOr, {});
                    add_operand(open, ft::gate_operand(g));
                }
                // The reference is taken after add_gate, since growing the list could invalidate
                // one taken earlier.
                ft::Gate& gate = formula_.gates[static_cast<std::size_t>(g)];
                gate.op = operator_of(tag.name);
                if (tag.name == "atleast") gate.count = std::stoi(tag.attributes.at("min"));
                // A self-closing operator has no closing tag to pop it, so it is not pushed.
                if (!tag.self_closing) open.push_back(g);
            } else if (current_gate_ >= 0 && !tag.closing &&
                       (tag.name == "gate" || tag.name == "basic-event" || tag.name == "event")) {
                const std::string& name = tag.attributes.at("name");
                if (!formula_started_) {  // a gate defined as a plain reference
                    // An and of a single operand has the value of that operand, so the gate passes
                    // its reference through.
                    formula_.gates[static_cast<std::size_t>(current_gate_)].op = ft::GateOp::kAnd;
                    formula_started_ = true;
                    // No operator tag surrounds this reference, so the gate is put on the stack
                    // just long enough for add_operand to find it.
                    open.push_back(current_gate_);
                    add_operand(open, reference(tag.name, name));
                    open.pop_back();
                } else {
                    add_operand(open, reference(tag.name, name));
                }
            }
        }
        // The top gate: the first defined gate that no formula refers to.
        std::vector<char> used(formula_.gates.size(), 0);
        for (const ft::Gate& gate : formula_.gates)
            for (const ft::Operand& o : gate.operands)
                if (o.is_gate) used[static_cast<std::size_t>(o.index)] = 1;
        // A gate first met through a reference is marked used, as is each nested gate, so the
        // lowest unused index belongs to the earliest definition nothing refers to. If every gate
        // is used, top stays as it was.
        for (std::size_t g = 0; g < formula_.gates.size(); ++g)
            if (!used[g]) {
                formula_.top = ft::gate_operand(static_cast<std::int32_t>(g));
                break;
            }
        return formula_;
    }

private:
    static bool is_operator(const std::string& name) {
        return name == "or" || name == "and" || name == "not" || name == "xor" || name == "atleast";
    }
    static ft::GateOp operator_of(const std::string& name) {
        if (name == "and") return ft::GateOp::kAnd;
        if (name == "not") return ft::GateOp::kNot;
        if (name == "xor") return ft::GateOp::kXor;
        if (name == "atleast") return ft::GateOp::kAtLeast;
        return ft::GateOp::kOr;
    }
    // The last entry of the stack is the innermost open operator. An empty stack means the operand
    // has no gate to belong to, hence the throw.
    void add_operand(const std::vector<std::int32_t>& open, ft::Operand o) {
        if (open.empty()) throw std::runtime_error("operand outside a formula");
        formula_.gates[static_cast<std::size_t>(open.back())].operands.push_back(o);
    }
    // The generic "event" tag does not say which kind it names: it counts as a gate if that name
    // is already known as one, and as a basic event otherwise.
    ft::Operand reference(const std::string& kind, const std::string& name) {
        if (kind == "gate" || (kind == "event" && gates_.count(name))) return ft::gate_operand(gate_index(name));
        return ft::event_operand(event_index(name));
    }
    // An unknown name gets an empty gate at once, so that a reference ahead of the definition has
    // a stable index; define-gate later finds the same entry and fills it.
    std::int32_t gate_index(const std::string& name) {
        auto it = gates_.find(name);
        if (it != gates_.end()) return it->second;
        const std::int32_t g = formula_.add_gate(name, ft::GateOp::kOr, {});
        gates_[name] = g;
        return g;
    }
    // A new event starts at probability 0.0 and keeps it unless a float for it is read.
    std::int32_t event_index(const std::string& name) {
        auto it = events_.find(name);
        if (it != events_.end()) return it->second;
        const std::int32_t e = formula_.add_event(name, 0.0);
        events_[name] = e;
        return e;
    }

    ft::FaultTreeFormula formula_;
    // Names to indices in the formula's lists. Gates made for nested formulas are not entered
    // here, so no reference can reach them by name.
    std::map<std::string, std::int32_t> gates_, events_;
    std::vector<char> defined_;
    std::int32_t current_gate_ = -1;
    // Whether the current gate already has its outermost operator or plain reference; reset at
    // each define-gate.
    bool formula_started_ = false;
};

// The formula as program text of the modelling language: one "binary" declaration per basic
// event and per gate, each after the declarations it uses; atleast is written as the or of the
// and of every k-subset, xor as its two-term or.
inline std::string formula_program_text(const ft::FaultTreeFormula& f) {
    std::string out;
    std::vector<char> written(f.gates.size(), 0), event_written(f.events.size(), 0);
    auto name = [&](const ft::Operand& o) {
        const std::string n = o.is_gate ? f.gates[static_cast<std::size_t>(o.index)].name
                                        : f.events[static_cast<std::size_t>(o.index)].name;
        std::string id;
        // Characters other than letters, digits and underscores become underscores, so "G-1" is
        // written G_1. The cast matters because isalnum is undefined for negative char values.
        for (char c : n) id += (isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
        return o.negated ? "not(" + id + ")" : id;
    };
    // Depth-first and post-order: operands are declared before the gate that uses them. A lambda
    // cannot name itself, so it receives itself as self. Marking the gate before descending
    // ensures that a gate shared by several parents is declared once.
    auto write_gate = [&](auto&& self, std::int32_t g) -> void {
        if (written[static_cast<std::size_t>(g)]) return;
        written[static_cast<std::size_t>(g)] = 1;
        const ft::Gate& gate = f.gates[static_cast<std::size_t>(g)];
        for (const ft::Operand& o : gate.operands) {
            if (o.is_gate) {
                self(self, o.index);
            } else if (!event_written[static_cast<std::size_t>(o.index)]) {
                event_written[static_cast<std::size_t>(o.index)] = 1;
                char p[64];
                // 17 significant digits are enough for a double to be read back unchanged.
                std::snprintf(p, sizeof p, "%.17g", f.events[static_cast<std::size_t>(o.index)].probability);
                // A fresh operand is used for the declaration, so a negated reference does not
                // turn the declared name into not(...).
                out += "binary " + name(ft::event_operand(o.index)) + " = " + p + ";\r\n";
            }
        }
        std::string body;
        auto list = [&](const std::vector<ft::Operand>& ops) {
            std::string l;
            for (const ft::Operand& o : ops) l += (l.empty() ? "" : ",") + name(o);
            return l;
        };
        switch (gate.op) {
        case ft::GateOp::kAnd: body = "and(" + list(gate.operands) + ")"; break;
        case ft::GateOp::kNot: body = "not(" + name(gate.operands[0]) + ")"; break;
        case ft::GateOp::kXor: {
            const std::string a = name(gate.operands[0]), b = name(gate.operands[1]);
            body = "or(and(" + a + ",not(" + b + ")),and(not(" + a + ")," + b + "))";
            break;
        }
        // Lists the k-subsets of the n operands in lexicographic order; count must lie between 1
        // and n. For n = 4 and k = 2, pick runs 01, 02, 03, 12, 13, 23, giving six and-terms, so
        // the text grows with the binomial coefficient.
        case ft::GateOp::kAtLeast: {
            std::vector<std::string> terms;
            const std::size_t n = gate.operands.size();
            const auto k = static_cast<std::size_t>(gate.count);
            std::vector<std::size_t> pick(k);
            for (std::size_t i = 0; i < k; ++i) pick[i] = i;
            while (true) {
                std::vector<ft::Operand> ops;
                for (std::size_t i : pick) ops.push_back(gate.operands[i]);
                terms.push_back(k == 1 ? name(ops[0]) : "and(" + list(ops) + ")");
                // Finds the rightmost position not yet at its largest value, which is n - k + i -
                // 1 for position i - 1. From 03 with n = 4, the 3 is at its limit and the 0 is
                // not, so the 0 becomes 1 and the position after it restarts at 2. Reaching i = 0
                // means the last subset has been written.
                std::size_t i = k;
                while (i > 0 && pick[i - 1] == n - k + i - 1) --i;
                if (i == 0) break;
                ++pick[i - 1];
                for (std::size_t j = i; j < k; ++j) pick[j] = pick[j - 1] + 1;
            }
            std::string l;
            for (const std::string& t : terms) l += (l.empty() ? "" : ",") + t;
            // When k equals n there is one subset, and it stands alone without an enclosing or.
            body = terms.size() == 1 ? terms[0] : "or(" + l + ")";
            break;
        }
        default: body = gate.operands.size() == 1 ? name(gate.operands[0]) : "or(" + list(gate.operands) + ")"; break;
        }
        out += "binary " + name(ft::gate_operand(g)) + " = " + body + ";\r\n";
    };
    if (f.top.is_gate) write_gate(write_gate, f.top.index);
    return out;
}

// The formula as Open-PSA model-exchange XML.
inline std::string openpsa_text(const ft::FaultTreeFormula& f) {
    std::string out =
        "<?xml version=\"1.0\"?>\n<opsa-mef>\n<define-fault-tree name=\"generated\">\n";
    auto ref = [&](const ft::Operand& o) {
        const std::string n = o.is_gate ? f.gates[static_cast<std::size_t>(o.index)].name
                                        : f.events[static_cast<std::size_t>(o.index)].name;
        const std::string r =
            std::string(o.is_gate ? "<gate" : "<basic-event") + " name=\"" + n + "\"/>";
        // Negation has no attribute in this format, so it is wrapped in a not element, which
        // OpenPsaReader reads back as a separate nested gate.
        return o.negated ? "<not>" + r + "</not>" : r;
    };
    // The top first: readers take the first gate no formula refers to.
    std::vector<std::size_t> order;
    if (f.top.is_gate) order.push_back(static_cast<std::size_t>(f.top.index));
    // The remaining gates keep index order; the top is left out here because it has already been
    // placed.
    for (std::size_t g = 0; g < f.gates.size(); ++g)
        if (!f.top.is_gate || g != static_cast<std::size_t>(f.top.index)) order.push_back(g);
    for (std::size_t g : order) {
        const ft::Gate& gate = f.gates[g];
        const char* op = gate.op == ft::GateOp::kAnd       ? "and"
                         : gate.op == ft::GateOp::kNot     ? "not"
                         : gate.op == ft::GateOp::kXor     ? "xor"
                         : gate.op == ft::GateOp::kAtLeast ? "atleast"
                                                           : "or";
        // Operands are written as references by name, so gates may be defined in any order and the
        // top can precede the gates it uses.
        out += "<define-gate name=\"" + gate.name + "\"><" + op;
        if (gate.op == ft::GateOp::kAtLeast) out += " min=\"" + std::to_string(gate.count) + "\"";
        out += ">";
        for (const ft::Operand& o : gate.operands) out += ref(o);
        out += std::string("</") + op + "></define-gate>\n";
    }
    out += "</define-fault-tree>\n<model-data>\n";
    // Probabilities go in a separate section after the gates; the reader matches them to the
    // references by event name.
    for (const ft::BasicEvent& e : f.events) {
        char p[64];
        std::snprintf(p, sizeof p, "%.17g", e.probability);
        out += "<define-basic-event name=\"" + e.name + "\"><float value=\"" + p +
               "\"/></define-basic-event>\n";
    }
    out += "</model-data>\n</opsa-mef>\n";
    return out;
}

}  // namespace jov::bench
