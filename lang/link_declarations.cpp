// Spreadsheet link declarations: "excel" or "lotus" with the workbook, the
// range and the recalculation command, followed by the linked declaration. A
// value with data is a driver, poked into its range before the spreadsheet
// recalculates; a value without data is a metric, requested from its range.
// Both directions become ordinary compiled code around two hidden symbols per
// link channel.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/pool.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/engine_interface.h"
#include "lang/events.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/sequence.h"
#include "lang/sheet_link.h"
#include "lang/symbols.h"
#include "lang/words.h"

namespace jov {

namespace {

constexpr std::uint64_t kMaxBlockBytes = 0x3FFFFFF0;
constexpr int kLinkFlagsSpreadsheet = 2;
constexpr int kLinkFlagsMac = 0x200;
constexpr int kLinkFlagsInit = 0x20;
constexpr const char* kInitCommand = "*XLINIT*";
constexpr const char* kRecalculate = "[CALCULATE.NOW()]";
constexpr std::uint32_t kChannelSymbolFlags = kValueChannelSymbol | kValueSpreadsheet;

// The hidden symbols of one channel, for the model being compiled.
struct ChannelSymbols {
    CompiledModel* model;
    std::uint64_t channel;
    std::string workbook;
    Symbol* driver;
    Symbol* metric;
    bool init = false;
    std::string command;                // the recalculation command of the metric symbol
    std::vector<Symbol*> metric_drivers;  // the driver groups the metric symbol brings up to date
};
thread_local std::vector<ChannelSymbols> channel_symbols;

int cur() { return scanner_globals.the_scanner.current_kind; }
int adv() { return scan_next_token(scanner_globals.the_scanner); }

ChannelSymbols* find_channel(CompiledModel& model, std::uint64_t channel) {
    for (ChannelSymbols& c : channel_symbols)
        if (c.model == &model && c.channel == channel) return &c;
    return nullptr;
}

ChannelSymbols& channel_entry(CompiledModel& model, std::uint64_t channel) {
    if (ChannelSymbols* c = find_channel(model, channel)) return *c;
    channel_symbols.push_back({&model, channel, std::string(), nullptr, nullptr, false, std::string(), {}});
    return channel_symbols.back();
}

Symbol* hidden_value(CompiledModel& model) {
    lookup_value_name(model, std::string_view("", 0), kNoCheck, false);
    Symbol* s = new_symbol(model, kKwValue, std::string_view("", 0));
    s->value_flags |= kChannelSymbolFlags;
    return s;
}

TaggedValue channel_value(std::uint64_t channel) { return value_from_bits(channel); }

TaggedValue text_value(CompiledModel& model, const std::string& text) {
    return make_tagged(kTagString, expr_copy_string(model, text.data(), text.size()));
}

CodeLeaf* cell_chain(const ValueCell* cell) {
    if (!cell->code) return nullptr;
    if (cell->flags & kCellInfluenceRecord) return static_cast<InfluenceRecord*>(cell->code)->chain;
    return static_cast<CodeLeaf*>(cell->code);
}

void set_cell_chain(ValueCell* cell, CodeLeaf* chain) {
    if (cell->flags & kCellInfluenceRecord)
        static_cast<InfluenceRecord*>(cell->code)->chain = chain;
    else
        cell->code = chain;
}

// A reference leaf built by hand (not through the expression compiler).
CodeLeaf* make_leaf(CompiledModel& model, void* parent, int slot, int index, ValueCell* cell,
                    Symbol* symbol, void* owner) {
    auto* leaf = static_cast<CodeLeaf*>(expr_alloc(model, sizeof(CodeLeaf)));
    leaf->parent = parent;
    leaf->slot = slot;
    leaf->index = index;
    leaf->flags = kLeafFetch;
    leaf->cell = cell;
    leaf->symbol = symbol;
    leaf->owner = owner;
    leaf->next_referrer = symbol->referrer_list;
    symbol->referrer_list = leaf;
    return leaf;
}

// A node or a leaf of compiled code.
struct CodeRef {
    void* p = nullptr;
    bool leaf = false;
};

void attach(CodeRef child, void* parent, int slot) {
    if (child.leaf) {
        static_cast<CodeLeaf*>(child.p)->parent = parent;
        static_cast<CodeLeaf*>(child.p)->slot = slot;
    } else {
        static_cast<CodeNode*>(child.p)->parent = parent;
        static_cast<CodeNode*>(child.p)->slot = slot;
    }
}

CodeRef node_ref(CodeNode* n) { return {n, false}; }
CodeRef leaf_ref(CodeLeaf* l) { return {l, true}; }

// The root node or leaf of a cell's code.
CodeRef code_root(const ValueCell* cell) {
    CodeLeaf* leaf = cell_chain(cell);
    while (leaf && (leaf->flags & kLeafBranch)) leaf = leaf->next_leaf;
    if (!leaf) return {};
    if (leaf->slot < 0) return leaf_ref(leaf);
    auto* node = static_cast<CodeNode*>(leaf->parent);
    while (node && node->slot >= 0) node = static_cast<CodeNode*>(node->parent);
    return node_ref(node);
}

// The child of `node` that feeds operand slot `slot`, found through the cell's leaves.
CodeRef child_at(const ValueCell* cell, CodeNode* node, int slot) {
    for (CodeLeaf* l = cell_chain(cell); l; l = l->next_leaf) {
        if (l->parent == node && l->slot == slot) return leaf_ref(l);
        if (l->slot < 0) continue;
        auto* n = static_cast<CodeNode*>(l->parent);
        while (n && n->slot >= 0) {
            if (n->parent == node && n->slot == slot) return node_ref(n);
            n = static_cast<CodeNode*>(n->parent);
        }
    }
    return {};
}

// One link argument: a string, or the name of a value holding one.
std::string read_argument(CompiledModel& model) {
    std::string text;
    if (cur() == kTokenString) {
        text = std::string(scanner_globals.the_scanner.current.view());
    } else if (cur() == kTokenName) {
        Symbol* s = lookup_value(model, kMustExist, true);
        if (s->value_flags & kValueHasInfluences) raise_engine_error(kErrStringDependsOnEvents);
        ValueCell* cell = symbol_cell(s, 0);
        if (!cell) raise_engine_error(kErrExpectedString);
        TaggedValue v = cell->value;
        if (!(cell->flags & kCellValid)) {
            if (!compiler_engine().can_evaluate(nullptr)) raise_engine_error(kErrExpectedString);
            v = compiler_engine().evaluate_value(nullptr, cell);
        }
        if (!is_string_value(v)) raise_engine_error(kErrExpectedString);
        text = string_text(v);
    } else {
        raise_engine_error(kErrExpectedString);
    }
    if (text.empty()) raise_engine_error(kErrNullString);
    adv();
    return text;
}

bool in_list(const std::vector<std::string>& list, const std::string& key) {
    for (const std::string& k : list)
        if (k == key) return true;
    return false;
}

[[noreturn]] void raise_range_both(const std::string& item) {
    raise_error_text("Range \"" + item + "\" linked as both metric and driver");
}

bool is_event_of(const CompiledModel& model, const void* owner) {
    for (Event* e = model.event_list; e; e = e->next)
        if (e == owner) return true;
    return false;
}

// The file name and extension of a workbook path.
std::string file_part(const std::string& workbook) {
    std::size_t cut = workbook.find_last_of("\\/:");
    return cut == std::string::npos ? workbook : workbook.substr(cut + 1);
}

struct LinkTarget {
    std::uint64_t channel = 0;
    RunContext* link_context = nullptr;
    std::string item;
    std::string key;
    bool init = false;
    std::string command;
};

// Builds the request of a metric into `cell`: the metric leaf (element `index`)
// under a request (or request_multiple) node.
CodeNode* build_request(CompiledModel& model, const LinkTarget& link, ValueCell* cell, int index,
                        Symbol* metric, void* owner, std::int32_t op) {
    CodeNode* node = new_code_node(model, op, op == OP_REQUEST_MULTIPLE ? 4 : 3);
    node->slots[1] = channel_value(link.channel);
    node->slots[2] = text_value(model, link.item);
    node->parent = cell;
    node->slot = kSlotRoot;
    node->children = 1;
    node->countdown = 1;
    CodeLeaf* leaf = make_leaf(model, node, 0, index, cell, metric, owner);
    cell->flags = 0;
    cell->code = leaf;
    cell->value = 0.0;
    ValueCell* metric_cell = symbol_cell(metric, 0);
    if (metric_cell && (metric_cell->flags & kCellInfluenceRecord)) {
        auto* source = static_cast<InfluenceRecord*>(metric_cell->code);
        const std::size_t bytes =
            sizeof(InfluenceRecord) + source->count * sizeof(InfluenceRecordEntry);
        auto* copy = static_cast<InfluenceRecord*>(expr_alloc(model, bytes));
        std::memcpy(static_cast<void*>(copy), source, bytes);
        copy->cache = nullptr;
        copy->chain = leaf;
        cell->code = copy;
        cell->flags |= kCellInfluenceRecord;
    }
    return node;
}

// Whether `symbol` is poked by the driver symbol of some channel; returns that channel.
ChannelSymbols* driver_channel(CompiledModel& model, Symbol* symbol) {
    for (CodeLeaf* l = symbol->referrer_list; l; l = l->next_referrer) {
        if (l->slot != 2 || !l->parent) continue;
        auto* node = static_cast<CodeNode*>(l->parent);
        if (node->opcode != OP_POKE) continue;
        for (ChannelSymbols& c : channel_symbols)
            if (c.model == &model && c.driver && c.driver == l->owner) return &c;
    }
    return nullptr;
}

// One influence record with every entry of `records` once, over the leaf chain `chain`; the
// strides follow the events' state counts in the new order. It has no value cache: a read is
// never served from one.
InfluenceRecord* merged_record(CompiledModel& model, const std::vector<const InfluenceRecord*>& records,
                               CodeLeaf* chain) {
    std::vector<InfluenceRecordEntry> entries;
    for (const InfluenceRecord* r : records) {
        const auto* e = reinterpret_cast<const InfluenceRecordEntry*>(r + 1);
        for (std::uint32_t i = 0; i < r->count; ++i) {
            bool seen = false;
            for (const InfluenceRecordEntry& x : entries) seen = seen || x.target == e[i].target;
            if (!seen) entries.push_back(e[i]);
        }
    }
    auto* record = static_cast<InfluenceRecord*>(
        expr_alloc(model, sizeof(InfluenceRecord) + entries.size() * sizeof(InfluenceRecordEntry)));
    record->cache = nullptr;
    record->chain = chain;
    record->count = static_cast<std::uint32_t>(entries.size());
    record->index = 0;
    InfluenceRecordEntry* out = influence_entries(record);
    std::int64_t stride = 1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out[i] = entries[i];
        out[i].last_state = 0;
        out[i].contribution = 0;
        if (entries[i].stride == -1) continue;
        out[i].stride = static_cast<std::int32_t>(std::min<std::int64_t>(stride, 0x7FFFFFFF));
        const int states = static_cast<Event*>(entries[i].target)->state_count;
        stride = std::min<std::int64_t>(stride * (states > 0 ? states : 1), 0x7FFFFFFF);
    }
    return record;
}

// The "(" "=" expression ")" form: the drivers whose channels must be
// recalculated before the metric is read. "=" is current.
void read_metric_expression(CompiledModel& model, ValueCell* cell, CodeNode* request, void* owner) {
    adv();
    ValueCell temp{};
    ExpressionModes modes;
    compile_expression(model, &temp, modes, nullptr);
    if (cur() != kOpRParen) raise_engine_error(kErrExpectedRightParen);
    adv();
    if (request->opcode == OP_REQUEST && cur() != kOpSemicolon)
        raise_engine_error(kErrExpectedSemicolon);

    std::vector<ChannelSymbols*> channels;
    for (CodeLeaf* l = cell_chain(&temp); l; l = l->next_leaf) {
        if (!l->symbol) continue;
        ChannelSymbols* c = driver_channel(model, l->symbol);
        if (!c) raise_error_text("Expression may reference only Jov export variables.");
        bool seen = false;
        for (ChannelSymbols* s : channels) seen = seen || s == c;
        if (!seen) channels.push_back(c);
    }
    // The influences of the expression, of the metric symbol read and of every further metric
    // symbol joined below make one record on the value's cell.
    std::vector<const InfluenceRecord*> records;
    if (temp.flags & kCellInfluenceRecord) records.push_back(static_cast<InfluenceRecord*>(temp.code));
    if (cell->flags & kCellInfluenceRecord) {
        auto* own = static_cast<InfluenceRecord*>(cell->code);
        records.push_back(own);
        cell->code = own->chain;
        cell->flags &= ~kCellInfluenceRecord;
    }
    CodeLeaf* first = cell_chain(cell);
    for (ChannelSymbols* c : channels) {
        if (!c->metric) continue;
        bool referenced = false;
        for (CodeLeaf* l = cell_chain(cell); l; l = l->next_leaf)
            referenced = referenced || l->symbol == c->metric;
        if (referenced) continue;
        CodeNode* plus = new_code_node(model, OP_ADD, 2);
        attach(child_at(cell, request, 0), plus, 1);
        CodeLeaf* leaf = make_leaf(model, plus, 0, 0, cell, c->metric, owner);
        attach(node_ref(plus), request, 0);
        plus->children = 2;
        plus->countdown = 2;
        leaf->next_leaf = first;
        first = leaf;
        set_cell_chain(cell, first);
        const ValueCell* metric_cell = symbol_cell(c->metric, 0);
        if (metric_cell && (metric_cell->flags & kCellInfluenceRecord))
            records.push_back(static_cast<const InfluenceRecord*>(metric_cell->code));
    }
    if (!records.empty()) {
        cell->code = merged_record(model, records, cell_chain(cell));
        cell->flags |= kCellInfluenceRecord;
    }
    free_expression(model, &temp);
}

}  // namespace

void reset_link_globals() {
    declaration_globals.link_model_marks = LinkModelMarks{};
    channel_symbols.clear();
}

Symbol* link_driver_symbol(CompiledModel& model, std::uint64_t channel) {
    ChannelSymbols& c = channel_entry(model, channel);
    if (!c.driver) {
        // One constant cell until a driver's poke becomes its code: a channel that only reads
        // evaluates its empty driver group to 0 and writes nothing.
        c.driver = hidden_value(model);
        auto* cell = static_cast<ValueCell*>(expr_alloc(model, sizeof(ValueCell)));
        cell->flags = kCellValid;
        cell->value = 0.0;
        c.driver->cells = cell;
        c.driver->cell_count = 1;
    }
    return c.driver;
}

namespace {

bool has_pokes(const Symbol* driver) {
    const ValueCell* cell = driver ? symbol_cell(driver, 0) : nullptr;
    return cell && cell->code;
}

bool same_workbook(const ChannelSymbols& a, const ChannelSymbols& b) {
    return a.model == b.model && a.init == b.init && a.workbook == b.workbook;
}

// The influencing events of the values a metric symbol's driver groups poke become the
// metric symbol's influence record, so that every metric read through it is read again when
// one of them changes state.
void record_driver_influences(CompiledModel& model, Symbol* metric, ValueCell* cell,
                              const std::vector<Symbol*>& drivers) {
    ExpressionContext& ctx = expression_globals.expression_context;
    struct Restore {
        ExpressionContext& ctx;
        ExpressionContext saved;
        ~Restore() { ctx = saved; }
    } restore{ctx, ctx};
    ctx = ExpressionContext{};
    ctx.cell = cell;
    ctx.owner = metric;
    // Every evaluation writes and recalculates: nothing of it may come from a cache.
    ctx.cacheable = 0;
    for (Symbol* driver : drivers)
        for (CodeLeaf* l = cell_chain(symbol_cell(driver, 0)); l; l = l->next_leaf)
            if (l->symbol) add_value_dependency(model, l->symbol);
    compile_influencing_events(model, cell, 0);
}

}  // namespace

Symbol* link_metric_symbol(CompiledModel& model, std::uint64_t channel, int create,
                           const char* command) {
    if (ChannelSymbols* found = find_channel(model, channel); found && found->metric) return found->metric;
    if (!create) return nullptr;
    // The channel's driver group exists, empty when nothing is written through the channel.
    link_driver_symbol(model, channel);
    ChannelSymbols& c = *find_channel(model, channel);
    const std::string text =
        !command ? std::string()
                 : declaration_globals.link_model_marks.mac_link || !*command ? kRecalculate : command;

    // The driver groups of the workbook: this channel's, and every other channel's on the same
    // workbook that writes something, so that a metric on one sheet follows drivers on another.
    std::vector<Symbol*> drivers;
    for (const ChannelSymbols& o : channel_symbols)
        if (same_workbook(o, c) && o.driver && (&o == &c || has_pokes(o.driver))) drivers.push_back(o.driver);

    // Another channel of the workbook already recalculates it the same way after writing these
    // drivers: one recalculation serves both.
    for (ChannelSymbols& o : channel_symbols) {
        if (&o == &c || !o.metric || !same_workbook(o, c) || o.command != text) continue;
        bool covers = true;
        for (Symbol* d : drivers)
            if (has_pokes(d) && std::find(o.metric_drivers.begin(), o.metric_drivers.end(), d) == o.metric_drivers.end())
                covers = false;
        if (!covers) continue;
        c.metric = o.metric;
        c.command = o.command;
        c.metric_drivers = o.metric_drivers;
        return c.metric;
    }

    Symbol* metric = hidden_value(model);
    c.metric = metric;
    c.command = text;
    auto* cell = static_cast<ValueCell*>(expr_alloc(model, sizeof(ValueCell)));
    metric->cells = cell;
    metric->cell_count = 1;
    cell->flags = kCellValid;
    if (!command) return metric;  // an initialization link reads once, without recalculating

    // Write the drivers (each group evaluates to 0), then recalculate: execute(groups, command).
    c.metric_drivers = drivers;
    CodeNode* node = new_code_node(model, OP_EXECUTE, 3);
    node->slots[1] = channel_value(channel);
    node->slots[2] = text_value(model, text);
    node->children = 1;
    node->countdown = 1;
    cell->flags = 0;
    CodeLeaf* chain = nullptr;
    CodeRef root;
    for (Symbol* driver : drivers) {
        if (!chain) {
            chain = make_leaf(model, node, 0, 0, cell, driver, metric);
            root = leaf_ref(chain);
            continue;
        }
        CodeNode* plus = new_code_node(model, OP_ADD, 2);
        attach(root, plus, 1);
        CodeLeaf* leaf = make_leaf(model, plus, 0, 0, cell, driver, metric);
        plus->children = 2;
        plus->countdown = 2;
        leaf->next_leaf = chain;
        chain = leaf;
        root = node_ref(plus);
    }
    attach(root, node, 0);
    attach(node_ref(node), cell, kSlotRoot);
    cell->code = chain;
    record_driver_influences(model, metric, cell, drivers);
    return metric;
}

namespace {

// "(" workbook "," item [ "," command ] up to the ")": the range and the recalculation command.
LinkTarget read_link_arguments(CompiledModel& model, std::string& workbook) {
    if (cur() != kOpLParen) raise_engine_error(kErrExpectedLeftParen);
    adv();
    workbook = read_argument(model);
    if (cur() != kOpComma) raise_engine_error(kErrExpectedComma);
    adv();
    LinkTarget link;
    link.item = read_argument(model);
    if (cur() == kOpComma) {
        adv();
        link.command = read_argument(model);
        if (link.command == kInitCommand) {
            link.init = true;
            link.command.clear();
        } else if (link.command.front() != '[') {
            link.command = "[" + link.command + "]";
        }
    }
    link.key = workbook + "\\" + link.item;
    return link;
}

// Opens the channel to the workbook (the item's sheet part moves into the topic) and reads the
// item once through it.
void open_link_channel(CompiledModel& model, LinkTarget& link, const std::string& workbook) {
    std::string topic = workbook;
    const std::size_t bang = link.item.find('!');
    if (bang != std::string::npos) {
        std::string sheet = link.item.substr(0, bang);
        if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'')
            sheet = sheet.substr(1, sheet.size() - 2);
        topic = "[" + file_part(workbook) + "]" + sheet;
        link.item = link.item.substr(bang + 1);
    }
    int flags = kLinkFlagsSpreadsheet;
    if (declaration_globals.link_model_marks.mac_link) flags |= kLinkFlagsMac;
    if (link.init) flags |= kLinkFlagsInit;
    // The owning context's link table, else the owning context's own.
    RunContext* link_context = compiler_engine().link_context(model);
    if (!link_context) link_context = model.owning_run_context;
    link.channel = sheet_link_open(flags, "EXCEL", topic.c_str(), workbook.c_str(), link_context);
    link.link_context = link_context;
    ChannelSymbols& symbols = channel_entry(model, link.channel);
    symbols.workbook = workbook;
    symbols.init = link.init;
    // The check that the range exists, in the compile-time mode: a cell of any type passes
    // (a text label in a cell read only to open the channel, say); the run's reads check types.
    sheet_link_read(link.channel, link.item.c_str(), link_context, 0, -1, 1, 0, 0);
    declaration_globals.link_model_marks.has_spreadsheet_links = 1;
}

// The multiple initializer of a value or an event: its cells are requested from the range.
void link_multiple_initializer(CompiledModel& model, const LinkTarget& link, const char* command,
                               void* owner, ValueCell* cells) {
    if (!is_event_of(model, owner)) {
        auto* value = static_cast<Symbol*>(owner);
        if (link.init && value->cell_count == 1 &&
            declaration_globals.declaration_marks.simple_values)
            value->value_flags |= kValueSimple;
    }
    Symbol* metric = link_metric_symbol(model, link.channel, 1, command);
    CodeNode* request =
        build_request(model, link, &cells[0], 0, metric, owner, OP_REQUEST_MULTIPLE);
    if (cur() == kOpLParen) {
        if (adv() != kOpAssign) raise_engine_error(kErrExpectedEqualSign);
        read_metric_expression(model, &cells[0], request, owner);
    }
}

// The value or event declaration that follows the link at program level.
Symbol* read_linked_declaration(CompiledModel& model) {
    Symbol* value = nullptr;
    switch (const int t = cur()) {
    case kKwProb:
    case kKwValue:
    case kKwArray:
    case kKwSeries:
    case kKwString:
    case kKwBinary:
    case kKwInteger:
        adv();
        value = parse_declaration(model, t, nullptr, 1);
        break;
    case kTokenName:
        value = parse_declaration(model, kKwValue, nullptr, 1);
        break;
    case kKwChance:
    case kKwDecision:
    case kKwControlled:
        adv();
        value = parse_event_definition(model,
                                       t == kKwChance     ? kEventChance
                                       : t == kKwDecision ? kEventDecision
                                                          : kEventControlled,
                                       1);
        break;
    default:
        raise_engine_error(kErrCellNotApplicable);
    }
    return value;
}

// A value with data drives the range: a poke of the value joins the expression of the channel's
// driver symbol.
void link_driver(CompiledModel& model, const LinkTarget& link, Symbol* value) {
    if (in_list(model.metric_ranges, link.key)) raise_range_both(link.item);
    model.driver_ranges.push_back(link.key);
    if (link_metric_symbol(model, link.channel, 0, nullptr))
        raise_error_text("Driver variables for a channel must precede metric variables.");
    Symbol* driver = link_driver_symbol(model, link.channel);
    CodeNode* poke = new_code_node(model, OP_POKE, 3);
    poke->slots[0] = channel_value(link.channel);
    poke->slots[1] = text_value(model, link.item);
    poke->children = 1;
    poke->countdown = 1;
    auto* cell = static_cast<ValueCell*>(driver->cells);
    if (!cell) {
        cell = static_cast<ValueCell*>(expr_alloc(model, sizeof(ValueCell)));
        driver->cells = cell;
        driver->cell_count = 1;
    }
    const int index = value->kind == kKwSeries ? value->low_bound() : 0;
    CodeLeaf* leaf = make_leaf(model, poke, 2, index, cell, value, driver);
    if (!cell->code) {
        cell->flags = 0;
        cell->code = leaf;
        attach(node_ref(poke), cell, kSlotRoot);
    } else {
        CodeRef previous = code_root(cell);
        CodeNode* plus = new_code_node(model, OP_ADD, 2);
        attach(node_ref(poke), plus, 0);
        attach(previous, plus, 1);
        attach(node_ref(plus), cell, kSlotRoot);
        plus->children = 2;
        plus->countdown = 2;
        leaf->next_leaf = cell_chain(cell);
        set_cell_chain(cell, leaf);
    }
}

// Reads the range of a metric array or series once at compile time, so that a range of another
// shape than the value's fails the compile with the link's dimensions message.
void check_metric_shape(CompiledModel& model, const LinkTarget& link, int rows, int columns) {
    struct ShapeScope {
        ShapeScope(int r, int c) { sheet_link_expected_shape = {r, c}; }
        ~ShapeScope() { sheet_link_expected_shape = {}; }
    } scope(rows, columns);
    const int ignore = model.owning_run_context
                           ? compiler_engine().setting(&model, RunSetting::IgnoreUnsuppDataTypes)
                           : 0;
    sheet_link_read(link.channel, link.item.c_str(), link.link_context, 1, -1, ignore, 0, 0);
}

// A value without data is a metric: its cells (every element of an array, the whole range of a
// series) are requested from the range after the recalculation.
void link_metric(CompiledModel& model, const LinkTarget& link, Symbol* value, const char* command) {
    if (in_list(model.driver_ranges, link.key)) raise_range_both(link.item);
    model.metric_ranges.push_back(link.key);
    ValueCell* first = nullptr;
    std::int64_t count = 1;
    if (value->kind == kKwArray) {
        count = std::int64_t{value->rows} * value->columns;
        if (static_cast<std::uint64_t>(count) * sizeof(ValueCell) > kMaxBlockBytes)
            raise_engine_error(kErrTooManyValues);
        check_metric_shape(model, link, value->rows, value->columns);
        first = static_cast<ValueCell*>(
            expr_alloc(model, static_cast<std::size_t>(count) * sizeof(ValueCell)));
        value->cells = first;
        value->element_count = static_cast<std::int32_t>(count);
        value->cell_count = static_cast<std::int32_t>(count);
        value->value_flags |= kValueWholeRange;
    } else if (value->kind == kKwSeries) {
        value->segment_count = -value->segment_count;
        check_metric_shape(model, link,
                           -static_cast<int>(std::int64_t{value->high_bound()} - value->low_bound() + 1), 1);
        first = symbol_cell(value, 0);
        value->value_flags |= kValueWholeRange;
    } else {
        first = static_cast<ValueCell*>(expr_alloc(model, sizeof(ValueCell)));
        value->cells = first;
        value->cell_count = 1;
    }
    value->value_flags |= kValueSpreadsheet;

    Symbol* metric = link_metric_symbol(model, link.channel, 1, command);
    CodeNode* request = build_request(model, link, first, 0, metric, value, OP_REQUEST);
    const bool with_expression = cur() == kOpAssign;
    if (with_expression) read_metric_expression(model, first, request, value);
    if (value->kind == kKwSeries) {
        // The declaration took the empty interval for constant zeros: its elements are read.
        const std::int64_t elements = std::int64_t{value->high_bound()} - value->low_bound() + 1;
        std::memset(value->element_values, 0xFF, static_cast<std::size_t>(elements) * sizeof(TaggedValue));
    }
    if (value->kind == kKwArray) {
        for (std::int64_t i = 1; i < count; ++i) {
            ValueCell* element = first + i;
            build_request(model, link, element, static_cast<int>(i), metric, value, OP_REQUEST);
            element->flags |= first->flags & ~kCellInfluenceRecord;
            if (with_expression && (first->flags & kCellInfluenceRecord)) {
                // The expression's influences hold for every element.
                CodeLeaf* own = cell_chain(element);
                element->code = merged_record(model, {static_cast<const InfluenceRecord*>(first->code)}, own);
                element->flags |= kCellInfluenceRecord;
            }
        }
    }
    update_constant_flag(model, value);
    if (cur() != kOpSemicolon) raise_engine_error(kErrExpectedSemicolon);
    adv();
}

}  // namespace

void parse_link_declaration(CompiledModel& model, int keyword, void* owner, ValueCell* cells) {
    (void)keyword;
    std::string workbook;
    LinkTarget link = read_link_arguments(model, workbook);
    open_link_channel(model, link, workbook);
    if (cur() != kOpRParen) raise_engine_error(kErrExpectedRightParen);
    adv();

    const char* command = link.init ? nullptr : link.command.c_str();

    if (owner) {
        link_multiple_initializer(model, link, command, owner, cells);
        return;
    }

    // Program level: the linked declaration.
    Symbol* value = read_linked_declaration(model);
    if (!link.init) declaration_globals.link_model_marks.has_calculation_links = 1;
    if (!value) return;

    std::int64_t data = value->cell_count;
    if (value->kind == kKwArray)
        data = value->element_count;
    else if (value->kind == kKwSeries)
        data = value->segment_count < 0
                   ? 0
                   : std::int64_t{value->high_bound()} - value->low_bound() + 1;

    if (data > 0) {
        link_driver(model, link, value);
    } else {
        link_metric(model, link, value, command);
    }
}

void build_correlation_probes(CompiledModel& model) {
    constexpr std::uint32_t kSkipped = kValueChannelSymbol | kValueString | kValueAlias;
    for (Symbol* s = model.symbol_list; s; s = s->next) {
        if (s->kind != kKwValue || (s->value_flags & kSkipped) || !s->referrer_list) continue;
        auto* probe = static_cast<CorrelationProbe*>(expr_alloc(model, sizeof(CorrelationProbe)));
        scan_reset(scanner_globals.the_scanner);
        scan_set_text(scanner_globals.the_scanner, s->name_view());
        adv();
        ExpressionModes modes;
        compile_expression(model, &probe->cell, modes, nullptr);
        if (declaration_globals.link_model_marks.probes_last)
            declaration_globals.link_model_marks.probes_last->next = probe;
        else
            declaration_globals.link_model_marks.probes_first = probe;
        declaration_globals.link_model_marks.probes_last = probe;
    }
    declaration_globals.link_model_marks.probes_built = 1;
}

CorrelationProbe* correlation_probes(CompiledModel& model) {
    LinkModelMarks& marks = declaration_globals.link_model_marks;
    if (!marks.probes_built) {
        // The probes are compiled as the program's own expressions are: names are bound, not
        // evaluated, and the sequence's influence tracking is off.
        struct CompileContext {
            Scanner& scanner = scanner_globals.the_scanner;
            const bool opened = scanner.buffer == nullptr;
            const int program = expression_globals.compiling_program;
            const int section = expression_globals.compiling_sequence_section;
            const int tracking = sequence_globals.influence_tracking;
            CompileContext() {
                if (opened) scan_open(scanner);
                expression_globals.compiling_program = 1;
                expression_globals.compiling_sequence_section = 0;
                sequence_globals.influence_tracking = 0;
            }
            ~CompileContext() {
                expression_globals.compiling_program = program;
                expression_globals.compiling_sequence_section = section;
                sequence_globals.influence_tracking = tracking;
                if (opened) scan_close(scanner);
            }
        } context;
        build_correlation_probes(model);
    }
    return marks.probes_first;
}

}  // namespace jov
