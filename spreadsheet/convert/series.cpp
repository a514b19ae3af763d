// A group of adjacent cells written as one series statement: the group is cut into segments
// of parts that share one expression (equal values, equal formulas, or integers that grow by a
// regular step), and each segment's expression is written once.
#include <cmath>
#include <cstring>
#include <string>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/pump.h"
#include "spreadsheet/convert/convert_internal.h"
#include "spreadsheet/convert/formula_text.h"
#include "spreadsheet/convert/generator_internal.h"

namespace jov {

using namespace convert_detail;

namespace {

bool is_member(const CellNode* c) {
    return c && (c->flags & kCellRun) && !(c->flags & kCellGroupHead);
}

// The value of an integer-like part in 0..32767, when it has one.
bool small_integer(const CellNode* c, std::int32_t& v) {
    if (c->type == kRecInteger) {
        v = static_cast<std::int32_t>(get_le32(c->data()));
    } else if (c->type == kRecRk) {
        std::int32_t i = 0;
        double d = 0;
        if (decode_rk_value(get_le32(c->data()), i, d)) {
            v = i;
        } else {
            if (d != std::floor(d) || d < 0 || d > 32767) return false;
            v = static_cast<std::int32_t>(d);
        }
    } else {
        return false;
    }
    return v >= 0 && v <= 32767;
}

struct Step {
    bool on = false;
    std::uint32_t a = 0, b = 1, c = 0, d = 0;
    std::int64_t at(std::int64_t i) const {
        return static_cast<std::int64_t>(c) + static_cast<std::int64_t>(d) * ((i - a) / b);
    }
};

}  // namespace

void Generator::write_series_definition(CellNode* head) {
    NameNode* s = head->enclosing_name;
    if (!s) raise_reader_error(m, "Array name not found");
    out += "\r\nseries ";
    out += full_name(s);
    out += " = ";
    s->state |= kGenWritten | kGenDeclared;
    head->state |= kGenSeriesWritten;
    auto next_member = [](const CellNode* c) -> CellNode* {
        CellNode* n = c->next_cell();
        if (!is_member(n) || n->sheet_base != c->sheet_base || n->row != c->row ||
            static_cast<std::int64_t>(c->column) + c->run_length + 1 != n->column)
            return nullptr;
        return n;
    };
    if (next_member(head)) out += "\r\n\t";
    series_filter = s->text;
    right_to_left_warned = false;

    std::int64_t start = 0;
    CellNode* cur = head;
    while (cur) {
        out += "from " + std::to_string(start);
        std::int64_t count = cur->run_length + 1;
        CellNode* next = next_member(cur);
        Step step;
        if (cur->flags & kCellArrayMember) {
            while (next && (next->flags & kCellArrayMember) && !(next->flags & kCellFromArray)) {
                count += next->run_length + 1;
                next = next_member(next);
            }
        }
        auto joins = [&](CellNode* p) -> bool {
            if ((cur->own_name && declared(cur->own_name)) || (p->own_name && declared(p->own_name)))
                return false;
            if (cur->type != p->type) return false;
            switch (cur->type) {
            case kCellEmpty: return true;
            case kRecNumber: {
                double x, y;
                std::memcpy(&x, cur->data(), sizeof x);
                std::memcpy(&y, p->data(), sizeof y);
                return x == y;
            }
            case kRecLabel:
            case kRecLabelSst:
                return cur->data_length == p->data_length &&
                       std::memcmp(cur->data(), p->data(), cur->data_length) == 0;
            case kRecInteger:
            case kRecRk: {
                std::int32_t v = 0, w = 0;
                if (!small_integer(cur, v) || !small_integer(p, w))
                    return get_le32(cur->data()) == get_le32(p->data()) && !step.on;
                const std::int64_t first = start + count;
                if (!step.on) {
                    if (v == w) return true;
                    step.on = true;
                    step.a = static_cast<std::uint32_t>(start);
                    step.b = static_cast<std::uint32_t>(count);
                    step.c = static_cast<std::uint32_t>(v);
                    step.d = static_cast<std::uint16_t>(w - v);
                    if (step.at(first) == w) return true;
                    step.on = false;
                    return false;
                }
                return step.at(first) == w && step.at(first + p->run_length) == w;
            }
            case kRecFormula:
                if ((cur->flags & kCellArrayMember) || (p->flags & kCellArrayMember) || step.on)
                    return false;
                return cur->data_length == p->data_length &&
                       std::memcmp(cur->data(), p->data(), cur->data_length) == 0;
            default: return false;
            }
        };
        while (next && joins(next)) {
            count += next->run_length + 1;
            next = next_member(next);
        }
        if (!next) {
            out += " to " + std::to_string(start + count - 1) + " : ";
        } else {
            out += " : ";
        }
        if ((cur->flags & kCellArrayMember) && cur->array_link) {
            NameNode* a = cur->array_link;
            out += full_name(a);
            if (a->last_row > a->first_row) out += "[" + std::to_string(cur->row - a->first_row) + "]";
            const std::int32_t k = cur->column - a->first_col;
            out += k == 0 ? std::string("[$]") : "[$" + std::string(k > 0 ? "+" : "") + std::to_string(k) + "]";
        } else if (step.on) {
            write_step_index(step.a, step.b, step.c, step.d, out);
        } else if (cur->own_name && declared(cur->own_name)) {
            out += cur->own_name->text;
        } else {
            write_cell_value(cur);
        }
        if (!next) break;
        out += ",\r\n\t";
        start += count;
        cur = next;
    }
    out += ';';
    series_filter.clear();
    write_enclosed_arrays(s);
    pump_messages_check_cancel(1);
}

}  // namespace jov
