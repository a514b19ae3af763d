/*
 * Loads user function libraries, compiles calls to them into expression nodes, makes those calls
 * at run time and passes analysis events on to the libraries. A library name in a model leads to
 * load_user_function_library, which returns the loaded record or opens the file and runs its load
 * entry; the result of that entry sets flags that decide how each call is compiled. A call is
 * folded to a constant, made volatile, or tied to a notification symbol that is invalidated after
 * calls. The list of loaded libraries and the table of engine services are shared state, and
 * library callbacks need a bound run context wherever they touch the model.
 */
#include "engine/user_library.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "core/pool.h"
#include "engine/compiler_engine.h"
#include "engine/run_context.h"
#include "lang/declarations.h"
#include "lang/expr.h"
#include "lang/scanner.h"
#include "lang/settings.h"
#include "lang/symbols.h"
#include "lang/words.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace jov {

// The list head is the library loaded last, since new records are linked in at the front.
UserLibraryGlobals user_library_globals;
// Pointers to engine functions. The callbacks below raise an error when the one they need is null,
// while invalidate_symbol is optional and is skipped when null.
UserLibraryEngineServices user_library_engine_services;

namespace {

constexpr int kInternalNoDeclaredValue = 4001;
// Slots at the front of a call node before its arguments: 0 holds the entry address tagged with
// the arguments' byte length, 1 the trigger leaf, 2 the library flags and notification symbol.
// Argument i is therefore slot 3 + i.
constexpr int kReservedSlots = 3;
constexpr int kLibrarySlot = 2;
constexpr std::uint32_t kNotificationValueFlag = 0x10;

// The format must contain "%s", because replace throws out_of_range on a failed find. Only the
// first "%s" is replaced, and the name goes in as plain text, so a percent sign inside it does no
// harm.
[[noreturn]] void raise_formatted(const char* format, std::string_view name) {
    std::string text(format);
    const std::size_t at = text.find("%s");
    text.replace(at, 2, std::string(name));
    raise_error_text(text);
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A colon counts as a separator too, as it divides the folders of the library path setting.
bool holds_separator(std::string_view name) {
    return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.find(':') != std::string_view::npos;
}

// ---- Callback slots of this layer ----------------------------------------------------------

RunContext& callback_context() {
    // Library code can call back at any time, also when no run context is bound, so each callback
    // that needs the context gets it here and fails with a readable error instead of a null
    // access.
    RunContext* context = bound_run_context();
    if (context == nullptr)
        raise_error_text("User function library callback used while no model is open");
    return *context;
}

// Checks a service pointer at the moment of use and hands it back, so that the call can follow in
// the same expression.
template <typename Service>
Service required(Service service) {
    if (service == nullptr) raise_error_text("User function library callback not available");
    return service;
}

extern "C" UserFunctionCallback ufl_set_endpoint_hook(UserFunctionCallback hook) {
    return required(user_library_engine_services.set_endpoint_hook)(hook);
}

extern "C" double ufl_default_endpoint_hook(double a, double b) {
    return required(user_library_engine_services.default_endpoint_hook)(a, b);
}

// The destination must have room for two doubles: the expected value, then the certain equivalent.
extern "C" void ufl_root_values(double* destination) {
    RunContext& context = callback_context();
    destination[0] = context.expected_value;
    destination[1] = context.certain_equivalent;
}

extern "C" void ufl_log_event_states() { log_event_states(callback_context()); }

extern "C" void* ufl_snapshot_event_states() { return snapshot_event_states(callback_context()); }

// The array needs one int32 per event, in definition order; write_event_states gives the values.
extern "C" void ufl_event_states(std::int32_t* states) {
    write_event_states(callback_context(), states);
}

extern "C" void ufl_update_mode(std::int32_t flags, UserFunctionCallback check, void* value) {
    RunContext& context = callback_context();
    context.rollback_state.flags.update_mode = flags;
    required(user_library_engine_services.set_endpoint_check)(check);
    if ((flags & 0x40) && value == nullptr)
        raise_error_text("Update mode requires check endpoint callback");
}

extern "C" void ufl_set_random_state(const std::int32_t* record) {
    RunContext& context = callback_context();
    // The copy length is the size of the context's own state array, so the record must hold at
    // least that many bytes.
    std::memcpy(context.engine_random_state, record, sizeof context.engine_random_state);
}

extern "C" void ufl_array_value(Symbol* symbol, TaggedValue* array) {
    RunContext& context = callback_context();
    auto assign = required(user_library_engine_services.assign_array_broadcast);
    // The array assignment service takes a code node, so a two-slot node is built on the stack:
    // slot 0 is the array and slot 1 the target symbol. It has no parent and slot -1 because it
    // belongs to no expression tree, and it is gone when the callback returns. Slot 0 is copied
    // back at the end, so the caller sees whatever the service left there.
    alignas(CodeNode) unsigned char storage[code_node_bytes(2)] = {};
    auto* node = reinterpret_cast<CodeNode*>(storage);
    node->parent = nullptr;
    node->slot = -1;
    node->opcode = OP_ARRAY_ASSIGN_GLOBAL;
    node->slots[0] = *array;
    node->slots[1] = make_tagged(kTagSymbol, symbol);
    assign(context, node);
    *array = node->slots[0];
}

extern "C" double ufl_uniform_random() {
    RunContext& context = callback_context();
    return required(user_library_engine_services.uniform_random)(context);
}

// The table keeps functions of different signatures under one pointer type. A caller must cast a
// slot back to the function's real signature before calling it.
template <typename F>
UserFunctionCallback slot(F f) {
    return reinterpret_cast<UserFunctionCallback>(f);
}

// ---- Events in definition order ------------------------------------------------------------

std::vector<Event*> events_in_definition_order(const RunContext& context) {
    // The model's event list is walked from its head and then reversed to give definition order.
    // The result is empty when there is no compiled model.
    std::vector<Event*> events;
    if (context.compiled_model == nullptr) return events;
    for (Event* e = context.compiled_model->event_list; e; e = e->next) events.push_back(e);
    std::reverse(events.begin(), events.end());
    return events;
}

// Writes the low byte first on any host and moves p on by 4: 258 becomes the bytes 2, 1, 0, 0.
void put_int(unsigned char*& p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(u >> (8 * i));
}

// ---- Loading -------------------------------------------------------------------------------

UserFunctionLibrary* find_loaded(std::string_view upper_name) {
    for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next)
        if (l->name_view() == upper_name) return l;
    return nullptr;
}

// Turns the load entry's return value into the library's behaviour. Result 0 gives the most
// cautious treatment: calls are volatile and notify every library. Result 1 and unknown values
// give no flags, so a call with constant arguments may be folded.
std::uint16_t flags_for_load_result(int result) {
    switch (result) {
    case 0:
        return kLibraryVolatile | kLibraryNotifyAll;
    case 2:
        return kLibraryNotifyOwn;
    case 3:
        return kLibraryNotifyAll;
    case 4:
        return kLibrarySampling;
    default:
        return 0;
    }
}

// For a record that is not in the global list. The destructor is called by hand because the record
// was built with placement new in pool memory.
void release_record(UserFunctionLibrary* library) {
    library->module.close();
    library->~UserFunctionLibrary();
    pool_free(pool_state.general_pool, library);
}

// The record of a library that holds its module; engine error 4 when no memory.
UserFunctionLibrary* new_record(DynamicLibrary&& module, std::string_view upper_name) {
    // Takes over the module in either case: it is moved into the record, or closed here before the
    // error is raised.
    void* memory = pool_alloc(pool_state.general_pool, sizeof(UserFunctionLibrary));
    if (memory == nullptr) {
        module.close();
        raise_engine_error(kErrInsufficientMemory);
    }
    auto* library = new (memory) UserFunctionLibrary{};
    library->module = std::move(module);
    library->name_length = static_cast<std::uint16_t>(upper_name.size());
    // The name is stored by length. The caller must have checked that length against
    // kMaxLibraryNameLength, since nothing here limits the copy.
    std::memcpy(library->name, upper_name.data(), upper_name.size());
    return library;
}

// ---- Compile-time pieces --------------------------------------------------------------------

Symbol* new_notification_symbol(CompiledModel& model) {
    const std::string_view no_name("", 0);
    lookup_value_name(model, no_name, kNoCheck, false);
    Symbol* s = new_symbol(model, kKwValue, no_name);
    s->value_flags |= kNotificationValueFlag;
    return s;
}

// Does nothing for a null symbol, which is normal for a library that has had no notifying call
// compiled.
void invalidate_notification(RunContext& context, Symbol* symbol) {
    if (symbol != nullptr && user_library_engine_services.invalidate_symbol != nullptr)
        user_library_engine_services.invalidate_symbol(context, symbol);
}

// Notifying all takes precedence over notifying the library's own symbol. The context may be null
// when a call is folded at compile time, and then there is nothing to invalidate.
void notify_after_call(RunContext* context, std::uint16_t flags, Symbol* own) {
    if (context == nullptr) return;
    if (flags & kLibraryNotifyAll) {
        for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next)
            invalidate_notification(*context, l->notification_symbol);
    } else if (flags & kLibraryNotifyOwn) {
        invalidate_notification(*context, own);
    }
}

// A sampling library binds the value being declared to the event of the same name.
void bind_sampled_value(CompiledModel& model) {
    Symbol* value = model.last_symbol;
    if (value == nullptr) fatal_internal_error(kInternalNoDeclaredValue);
    // A second sampling call in the same declaration stops here, so the dependency and the strides
    // are set up only once.
    if (value->value_flags & kValueOwnLibrary) return;
    value->value_flags |= kValueOwnLibrary;
    if (Event* event = model.FindEvent(value->name_view())) add_dependency(model, event, value);
    // Strides number the state combinations of the influencing events, the first link varying
    // fastest. Events with 3, 2 and 4 states get strides 1, 3 and 6, so states 2, 1 and 0 give
    // index 2 + 3 = 5, and no two combinations share an index.
    std::int32_t stride = 1;
    for (InfluenceLink* link = value->influence_list; link; link = link->next_of_symbol) {
        link->stride = stride;
        link->work[0] = link->work[1] = 0;
        stride *= link->event->state_count;
    }
    value->value_flags |= kValueHasInfluences;
}

// Hangs an extra reference leaf in slot 1 of a finished call node. The leaf passes through
// ctx.operand, so the node has to be put back as the current operand at the end. Children and
// countdown must both grow by one, as the leaf is one more operand the node depends on.
void adopt_trigger(CompiledModel& model, CodeNode* node, Symbol* symbol) {
    ExpressionContext& ctx = expression_globals.expression_context;
    new_reference_leaf(model, symbol, 0);
    adopt_operand(ctx.operand, node, 1);
    ++node->children;
    ++node->countdown;
    ctx.operand = node_operand(node);
}

}  // namespace

// ---- Folders and names -----------------------------------------------------------------------

std::vector<std::string> user_library_search_folders() {
    std::vector<std::string> folders;
    std::string own = host().program_library_folder();
    if (is_absolute_path(own)) folders.push_back(own);
    const std::string& listed = lang_settings.library_path;
    std::size_t start = 0;
    while (start <= listed.size()) {
        std::size_t end = listed.find(':', start);
        if (end == std::string::npos) end = listed.size();
        // Spaces around a folder are dropped but those inside are kept: "/a: /my libs " gives "/a"
        // and "/my libs".
        std::string folder = listed.substr(start, end - start);
        while (!folder.empty() && folder.front() == ' ') folder.erase(folder.begin());
        while (!folder.empty() && folder.back() == ' ') folder.pop_back();
        if (is_absolute_path(folder)) folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

// The name is put in lower case, so "Stats" and "STATS" both give "libstats.so"; on a
// case-sensitive file system the file itself must be named in lower case.
std::string user_library_file_name(std::string_view name) {
    std::string file = "lib";
    for (char c : name) file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return file + ".so";
}

UserFunctionLibrary* load_user_function_library(std::string_view name) {
    if (name.empty() || holds_separator(name))
        raise_formatted(
            "User function library \"%s\" refused: a library name may not hold a path separator",
            name);
    if (name.size() > static_cast<std::size_t>(kMaxLibraryNameLength))
        raise_engine_error(kErrIdentifierTooLong);
    // The upper-case form is the key in the list, so a library is loaded once however its name is
    // written. The lookup comes before any file access.
    const std::string upper_name = upper(name);
    if (UserFunctionLibrary* loaded = find_loaded(upper_name)) return loaded;

    const std::string file = user_library_file_name(name);
    std::string path;
    for (const std::string& folder : user_library_search_folders()) {
        std::string candidate = path_join(folder, file);
        // The first folder that holds the file decides. If that file then fails to open, the later
        // folders are not tried.
        if (::access(candidate.c_str(), F_OK) == 0) {
            path = std::move(candidate);
            break;
        }
    }
    if (path.empty()) raise_formatted("User function library \"%s\" not found", file);
    DynamicLibrary module;
    std::string reason;
    if (!module.open(path, &reason))
        raise_error_text("User function library \"" + path + "\" could not be loaded: " + reason);

    UserFunctionLibrary* library = new_record(std::move(module), upper_name);
    // Every known entry is looked up once here. A missing one is null, which is why callers test
    // an entry before using it.
    for (int i = 0; i < kUserLibraryEntryCount; ++i)
        library->entries[i] = library->module.symbol(user_function_entry_names[i]);
    if (auto load = reinterpret_cast<UserLoadEntry>(library->entries[kEntryLoad])) {
        // An empty raise-error slot is the sign that the callback table has not been filled. It
        // must be filled before the load entry runs, because that entry receives the table.
        if (user_function_callbacks.slots[kCallbackRaiseError] == nullptr)
            fill_user_function_callbacks(user_function_callbacks);
        int result = 0;
        try {
            result = load(3, user_function_callbacks.slots, kUserFunctionCallbackCount,
                          kHostInterfaceVersion);
        } catch (...) {
            // The record is not yet in the global list, so it can be freed here without unlinking.
            // The error then goes on to the caller.
            release_record(library);
            throw;
        }
        library->flags = flags_for_load_result(result);
    }
    // Linked only after the load entry has succeeded, so a library that failed to load is never
    // found by a later lookup and a new attempt starts afresh.
    library->next = user_library_globals.user_function_libraries;
    user_library_globals.user_function_libraries = library;
    return library;
}

// Finds an entry by its upper-case name, so the library must export it in upper case: "calc" is
// looked up as "CALC". Addresses found are cached on the library record; a name that is not found
// raises an error and is not cached.
void* resolve_user_function_entry(UserFunctionLibrary& library, std::string_view entry) {
    // This limit also keeps the later copy into the cached entry's name within bounds.
    if (entry.size() > static_cast<std::size_t>(kMaxLibraryNameLength))
        raise_engine_error(kErrIdentifierTooLong);
    const std::string upper_name = upper(entry);
    for (UserFunctionEntry* e = library.entry_cache; e; e = e->next)
        if (std::string_view(e->name, e->name_length) == upper_name) return e->address;
    void* address = library.module.symbol(upper_name.c_str());
    if (address == nullptr)
        raise_formatted("User function entry name \"%s\" not found", upper_name);
    auto* cached = static_cast<UserFunctionEntry*>(
        pool_alloc(pool_state.general_pool, sizeof(UserFunctionEntry)));
    if (cached == nullptr) raise_engine_error(kErrInsufficientMemory);
    std::memset(cached, 0, sizeof *cached);
    cached->name_length = static_cast<std::uint16_t>(upper_name.size());
    std::memcpy(cached->name, upper_name.data(), upper_name.size());
    cached->address = address;
    cached->next = library.entry_cache;
    library.entry_cache = cached;
    return address;
}

// ---- Compiling a call -------------------------------------------------------------------------

std::uint16_t user_call_library_flags(const CodeNode* node) {
    // The flags travel in the top 16 bits of the slot and the notification symbol in the pointer
    // part, so one slot serves both.
    return static_cast<std::uint16_t>(value_bits(node->slots[kLibrarySlot]) >> 48);
}

Symbol* user_call_notification_symbol(const CodeNode* node) {
    return value_pointer<Symbol>(node->slots[kLibrarySlot]);
}

// Called with the library name as the scanner's current token. It leaves the result in
// ctx.operand: either a constant, or a call node with or without a trigger leaf.
void compile_user_function_call(CompiledModel& model) {
    ExpressionContext& ctx = expression_globals.expression_context;
    UserFunctionLibrary* library =
        load_user_function_library(scanner_globals.the_scanner.current.view());

    void* entry = nullptr;
    if (peek_token() == kOpDot) {
        next_token();
        // Keywords are switched off for one token, so that an entry may have the same name as a
        // keyword. The old setting is restored before the kind check can raise an error.
        const int saved = scanner_globals.the_scanner.no_keywords;
        scanner_globals.the_scanner.no_keywords = 1;
        const int kind = next_token();
        scanner_globals.the_scanner.no_keywords = saved;
        if (kind != kTokenName) raise_error_text("Expected function entry name");
        entry = resolve_user_function_entry(*library, scanner_globals.the_scanner.current.view());
    } else {
        entry = library->entries[kEntryCalculate];
        if (entry == nullptr) raise_error_text("No user function library \"CALCULATE\" entry");
    }
    // A worker compiles a program the calling thread compiled already: it finds the mark set
    // and writes nothing the other workers read.
    if (!(library->flags & kLibraryUsed)) library->flags |= kLibraryUsed;
    const std::uint16_t flags = library->flags;
    if (flags & kLibrarySampling) bind_sampled_value(model);

    // Remembers where the leaf chain ended, so that the leaves added by the arguments can be told
    // from earlier ones. It is null when the cell had no leaf yet.
    CodeLeaf* before_arguments = ctx.last_leaf;
    const int count =
        parse_argument_list(model, OP_USER_CALL, kMaxUserCallArguments, 0, kReservedSlots, -1, 0);
    CodeLeaf* last_argument_leaf = ctx.last_leaf;
    const bool tilde = current_token() == kOpTilde;
    CodeNode* node = ctx.operand.node();
    if (node == nullptr) raise_engine_error(kErrExpectedRightParen);
    node->slots[0] = make_tagged(8 * count, entry);

    // These calls must not be folded, as the same arguments may give another result next time. The
    // trigger leaf with no symbol gives the node a child even when all its arguments are
    // constants. Where a constant is required this branch is skipped.
    if (!ctx.modes.const_required &&
        ((flags & kLibraryVolatile) || tilde || (flags & kLibrarySampling))) {
        mark_volatile();
        expression_globals.expression_model_marks.volatile_library =
            (flags & kLibraryVolatile) ? 1 : 0;
        adopt_trigger(model, node, nullptr);
        return;
    }
    // No children means that every argument is a constant already stored in its slot, so the
    // function can be called now and the node replaced by its result.
    if (node->children == 0 && !(flags & kLibrarySampling)) {
        // The library gets a copy, so anything it writes into its arguments does not reach the
        // node's slots.
        std::vector<double> arguments(static_cast<std::size_t>(count));
        if (count > 0)
            std::memcpy(arguments.data(), &node->slots[kReservedSlots], count * sizeof(double));
        FoldCheck step;
        const double result = reinterpret_cast<UserValueEntry>(entry)(2, arguments.data(), count);
        step.check();
        release_folded_node(model, node, kReservedSlots, count);
        ctx.operand = Operand{};
        // The node has been released by this point, so the operand is cleared first and then holds
        // the plain number.
        ctx.operand.value = result;
        notify_after_call(bound_run_context(), flags, library->notification_symbol);
        return;
    }
    // The flags are stored for the notification after each run-time call. The symbol stays null
    // unless the library notifies only its own, since notifying all walks the library list
    // instead.
    node->slots[kLibrarySlot] = make_tagged(flags, nullptr);
    if (ctx.modes.const_required || !(flags & (kLibraryNotifyAll | kLibraryNotifyOwn))) return;

    mark_volatile();
    if (library->notification_symbol == nullptr)
        library->notification_symbol = new_notification_symbol(model);
    Symbol* notification = library->notification_symbol;
    if (flags & kLibraryNotifyOwn) node->slots[kLibrarySlot] = make_tagged(flags, notification);
    // Walks just the leaves the arguments added: from the one after the remembered leaf, or from
    // the start of the cell's chain, up to the last argument leaf. Each symbol read there becomes
    // a dependency of the notification symbol.
    CodeLeaf* leaf = before_arguments ? before_arguments->next_leaf : cell_leaf_chain_of(ctx.cell);
    for (; leaf; leaf = leaf->next_leaf) {
        if (leaf->symbol != nullptr) add_notification_dependency(model, notification, leaf->symbol);
        if (leaf == last_argument_leaf) break;
    }
    // Adopted after the walk, so the trigger's own leaf is not taken for an argument. Through this
    // leaf the call depends on the notification symbol.
    adopt_trigger(model, node, notification);
}

// Makes n depend on s by adding s to a sum kept as n's expression. Symbols already in the sum are
// skipped, so repeated calls with the same arguments do not make it grow.
void add_notification_dependency(CompiledModel& model, Symbol* n, Symbol* s) {
    auto* cell = static_cast<ValueCell*>(n->cells);
    for (CodeLeaf* l = cell_leaf_chain_of(cell); l; l = l->next_leaf)
        if (l->symbol == s) return;
    auto* leaf = static_cast<CodeLeaf*>(expr_alloc(model, sizeof(CodeLeaf)));
    leaf->index = 0;
    leaf->flags = kLeafSymbolFlags;
    leaf->symbol = s;
    leaf->owner = n;
    // The leaf is also put at the front of s's referrers, so that n can be reached from s.
    leaf->next_referrer = s->referrer_list;
    s->referrer_list = leaf;
    if (cell != nullptr && cell->code != nullptr) {
        // The cell's code is its first leaf. A new add node takes that leaf's place, with the new
        // leaf as operand 0 and the old one as operand 1, and the new leaf becomes the head of the
        // chain. Adding a, b and c in turn gives (c + b) + a with the chain c, b, a.
        CodeLeaf* first = static_cast<CodeLeaf*>(cell->code);
        CodeNode* add = new_code_node(model, OP_ADD, 2);
        add->parent = first->parent;
        add->slot = first->slot;
        add->children = 2;
        add->countdown = 2;
        first->parent = add;
        first->slot = 1;
        leaf->parent = add;
        leaf->slot = 0;
        leaf->cell = cell;
        leaf->next_leaf = first;
        cell->code = leaf;
        return;
    }
    // First dependency: n has no expression yet, so the leaf alone becomes the root of a new
    // single cell.
    cell = static_cast<ValueCell*>(expr_alloc(model, sizeof(ValueCell)));
    cell->flags = 0;
    cell->code = leaf;
    leaf->parent = cell;
    leaf->slot = kSlotRoot;
    leaf->cell = cell;
    n->cells = cell;
    n->cell_count = 1;
}

// Run-time counterpart of the folded call. Notification follows the call, so an exception thrown
// by the library leaves the other symbols as they were.
double call_user_function(RunContext& context, CodeNode* node, double* arguments, int count) {
    const auto entry = value_pointer<void>(node->slots[0]);
    const double result = reinterpret_cast<UserValueEntry>(entry)(2, arguments, count);
    notify_after_call(&context, user_call_library_flags(node), user_call_notification_symbol(node));
    return result;
}

// ---- Protocol calls ---------------------------------------------------------------------------

void begin_analysis_user_libraries(int quiet, int tornado, int mode, int initial, int restart) {
    // Only libraries that a compiled call has marked as used hear about the analysis. The same
    // test guards the end call, so the two match as long as the marks are not cleared in between.
    for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next)
        if ((l->flags & kLibraryUsed) && l->entries[kEntryBeginAnalysis])
            reinterpret_cast<UserBeginEntry>(l->entries[kEntryBeginAnalysis])(
                5, quiet, tornado, mode, initial, restart);
}

void end_analysis_user_libraries() {
    for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next)
        if ((l->flags & kLibraryUsed) && l->entries[kEntryEndAnalysis])
            reinterpret_cast<UserRecordEntry>(l->entries[kEntryEndAnalysis])(0, l);
}

// Goes to every loaded library with a reset entry, used or not, since an error can strike before a
// call has been marked.
void reset_user_libraries_after_error() {
    for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next)
        if (l->entries[kEntryReset])
            reinterpret_cast<UserRecordEntry>(l->entries[kEntryReset])(0, l);
}

void notify_user_libraries_window(int code) {
    for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next)
        if (l->entries[kEntryWindowFunctions])
            reinterpret_cast<UserWindowEntry>(l->entries[kEntryWindowFunctions])(2, code, 0, l);
}

void unload_user_function_libraries() {
    UserFunctionLibrary* l = user_library_globals.user_function_libraries;
    // The list is emptied first, so a walk of it during an unload entry finds nothing rather than
    // a library that is already closed.
    user_library_globals.user_function_libraries = nullptr;
    while (l) {
        UserFunctionLibrary* next = l->next;
        if (l->entries[kEntryUnload]) {
            // An exception from one library is swallowed, so that the remaining ones are still
            // unloaded.
            try {
                reinterpret_cast<UserRecordEntry>(l->entries[kEntryUnload])(0, l);
            } catch (...) {
            }
        }
        l->module.close();
        l = next;
    }
}

void clear_user_library_compile_marks() {
    // A worker's model going leaves the marks of the compile it copied, which the other
    // workers and the calling thread's model still use.
    if (in_worker_errors()) return;
    for (UserFunctionLibrary* l = user_library_globals.user_function_libraries; l; l = l->next) {
        // The libraries stay loaded; only what ties them to the last compile is dropped. A
        // notification symbol is created in a particular model, so its pointer must not be carried
        // over to the next one.
        l->flags &= static_cast<std::uint16_t>(~kLibraryUsed);
        l->notification_symbol = nullptr;
    }
}

void install_user_libraries() {
    engine_for_compiler().parts.user_libraries = true;
    install_engine_for_compiler();
    // Ties this layer into the run context reset and the error handling, so that marks are cleared
    // and libraries are reset without those parts calling this code by name.
    run_context_reset_hooks().reset_libraries = clear_user_library_compile_marks;
    set_error_hook(ErrorHook::ResetLibraries, [] { reset_user_libraries_after_error(); });
}

void fill_user_function_callbacks(UserFunctionCallbacks& table) {
    // The core callbacks go in first and the engine ones after, so an engine callback wins if both
    // set the same slot.
    fill_core_callbacks(table);
    table.slots[kCallbackSetEndpointHook] = slot(&ufl_set_endpoint_hook);
    table.slots[kCallbackDefaultEndpointHook] = slot(&ufl_default_endpoint_hook);
    table.slots[kCallbackRootValues] = slot(&ufl_root_values);
    table.slots[kCallbackLogEventStates] = slot(&ufl_log_event_states);
    table.slots[kCallbackSnapshotEventStates] = slot(&ufl_snapshot_event_states);
    table.slots[kCallbackEventStates] = slot(&ufl_event_states);
    table.slots[kCallbackUpdateMode] = slot(&ufl_update_mode);
    table.slots[kCallbackSetRandomState] = slot(&ufl_set_random_state);
    table.slots[kCallbackArrayValue] = slot(&ufl_array_value);
    table.slots[kCallbackUniformRandom] = slot(&ufl_uniform_random);
}

// ---- Event states -------------------------------------------------------------------------------

int event_find_state(const Event& event, std::string_view name) {
    // Named states are matched exactly, including case, and unnamed gaps are skipped. With a name
    // table present, the "s" plus number form is not tried.
    if (event.state_names != nullptr) {
        for (int i = 0; i < event.state_count; ++i) {
            const StateName* s = event.state_names[i];
            if (s && std::string_view(s->text, s->length) == name) return i;
        }
        return -1;
    }
    if (name.empty() || name[0] != 's') return -1;
    std::size_t i = 1;
    while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-')) negative = name[i++] == '-';
    long long n = 0;
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
        // Growth stops once n reaches 0x7FFFFFFF, so a long row of digits cannot overflow the
        // 64-bit value; the clamp after the loop then brings it into int range.
        if (n < 0x7FFFFFFF) n = n * 10 + (name[i] - '0');
        ++i;
    }
    if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
    return static_cast<int>(negative ? -n : n);
}

void log_event_states(RunContext& context) {
    session_log_write("\r\nEvent states:\r\n", nullptr, 0, 1);
    if (context.compiled_model == nullptr) return;
    for (Event* e = context.compiled_model->event_list; e; e = e->next) {
        const std::string name(e->name, e->name_length);
        std::string line = "\tset " + name + ".";
        // An event without a current group is inactive whatever its state number says, so this
        // test comes first. The later branches need a state of at least 0 to index the name table.
        if (e->current_group == nullptr) {
            line += "(inactive)";
        } else if (e->current_state < 0) {
            line += "(don't gamble)";
        } else if (e->state_names != nullptr && e->current_state < e->state_count &&
                   e->state_names[e->current_state] != nullptr) {
            const StateName* s = e->state_names[e->current_state];
            line.append(s->text, s->length);
        } else {
            // Unnamed states are printed counting from one: state 0 appears as "s1".
            line += "s" + std::to_string(e->current_state + 1);
        }
        line += ";\r\n";
        session_log_write(line, nullptr, 0, 1);
    }
}

void* snapshot_event_states(RunContext& context) {
    const std::vector<Event*> events = events_in_definition_order(context);
    const std::size_t n = events.size();
    // The size must match the writes below: total size, event count, one state count per event,
    // attribute count, then simulation mode and the random state. Each name adds a 4-byte length,
    // its characters and a zero byte.
    std::size_t exact = 8 + 4 * n + 4 + 4 + sizeof context.engine_random_state;
    for (const Event* e : events) exact += 4 + e->name_length + 1;
    // Rounded up to a multiple of 8: 61 bytes become 64. The rounded size is what the block's
    // first field holds.
    const std::size_t total = (exact + 7) / 8 * 8;
    // The zero fill supplies the byte after each name, which the loop below skips, and the padding
    // at the end. The block comes from calloc and passes to the caller; the result is null when
    // memory runs out.
    auto* block = static_cast<unsigned char*>(std::calloc(1, total));
    if (block == nullptr) return nullptr;
    unsigned char* p = block;
    put_int(p, static_cast<std::int32_t>(total));
    put_int(p, static_cast<std::int32_t>(n));
    for (const Event* e : events) put_int(p, e->state_count);
    put_int(p, expression_globals.expression_model_marks.attribute_count);
    for (const Event* e : events) {
        put_int(p, e->name_length);
        std::memcpy(p, e->name, e->name_length);
        p += e->name_length + 1;
    }
    put_int(p, context.rollback_state.flags.simulation_mode);
    for (std::int32_t word : context.engine_random_state) put_int(p, word);
    return block;
}

void write_event_states(RunContext& context, std::int32_t* states) {
    // Writes -2 for an inactive event, which keeps it apart from an active event's state. With no
    // compiled model nothing is written.
    for (const Event* e : events_in_definition_order(context))
        *states++ = e->current_group != nullptr ? e->current_state : -2;
}

}  // namespace jov
