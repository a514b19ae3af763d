/*
 * Carries a model's spreadsheet links over the relay: channel reads, writes and commands become
 * relay requests, and the replies become numbers, texts or raised errors. A channel has to be
 * opened first, which also opens its workbook, and later calls find it by handle and run context.
 * Calls made for a run change the calculation mode once, and a range's cells are saved before they
 * are overwritten; restore_state puts both back, with warnings after a normal run and silently
 * from the error path. The dialogs' operations use short connections of their own. Installing the
 * link hooks it into the error path and the run context reset.
 */
#include "spreadsheet/link/sheet_link_channels.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/pool.h"
#include "core/pump.h"
#include "engine/command.h"
#include "engine/eval_hooks.h"
#include "engine/evaluate.h"
#include "engine/run_context.h"
#include "lang/code.h"
#include "lang/compiled_model.h"
#include "lang/declarations.h"
#include "lang/expr.h"
#include "lang/symbols.h"
#include "platform/profile.h"
#include "spreadsheet/link/macro_consent.h"
#include "workspace/workspace.h"

namespace jov {

using relay::RelayArg;
using relay::RelayMessage;

namespace {

constexpr std::size_t kMaxErrorText = 1024;
constexpr int kCalcAutomatic = 3;
// How long Go to Range waits for the visible office at least: the relay itself gives up on
// starting it after a minute, twice when the office starts itself again on a new profile.
constexpr unsigned kShowWorkbookWaitMs = 150000;
constexpr const char* kStatusText = "Jov analysis in progress...";
constexpr const char* kCloseBooksFailed = "CloseExcelBooks failed.";
constexpr const char* kMacroCellWarning =
    "Excel range contains an error (#VALUE!): its formula calls a macro of the workbook, and a workbook's "
    "macros never run in its formulas. Replace the macro by a formula of the spreadsheet.";

std::string upper(std::string s)
{
    // The cast matters for bytes above 127: where char is signed they would reach toupper as
    // negative values, for which its behaviour is undefined.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The cells last read live in the evaluator's own lists, not in the link. read() moves a whole
// reply in and may later take single rows from it, so last_read_range_ may be set only while
// link_values() still holds that range's cells.
std::vector<double>& link_values() { return evaluator.initializer_lists.numbers; }
std::vector<std::string>& link_texts() { return evaluator.initializer_lists.strings; }

// Looks at the first argument alone. A range whose first cell holds an error value therefore also
// passes as an error reply; code that reads ranges uses range_reply_values to tell such a cell
// from a refusal by the relay.
bool is_error_reply(const RelayMessage& reply)
{
    return !reply.args.empty() && reply.args[0].type == relay::kArgError;
}

// "OLE exception (SCODE = 0x...) detail" for a failure the relay reports.
std::string scode_text(const RelayMessage& reply)
{
    // A reply without an error marker, such as a plain byte 0, is reported under kErrorFailed, so
    // its text reads "OLE exception (SCODE = 0x80004005) ". The codes are negative as int32; the
    // unsigned type gives %x the value it expects.
    std::uint32_t code = static_cast<std::uint32_t>(relay::kErrorFailed);
    std::string detail;
    if (is_error_reply(reply)) {
        code = static_cast<std::uint32_t>(reply.args[0].int_value);
        if (reply.args.size() > 1 && reply.args[1].type == relay::kArgText) detail = reply.args[1].text;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "OLE exception (SCODE = 0x%x) ", code);
    return buf + detail;
}

// "OLE exception (SCODE = 0x...) detail" for a refused automation call: the
// detail names the likely cause only for a change refused on a protected sheet.
std::string ole_error_text(const RelayMessage& reply)
{
    // Takes the first argument without a check, so the caller must have seen is_error_reply()
    // answer true.
    const std::uint32_t code = static_cast<std::uint32_t>(reply.args[0].int_value);
    const std::string description =
        reply.args.size() > 1 && reply.args[1].type == relay::kArgText ? reply.args[1].text : "";
    const char* detail = code == static_cast<std::uint32_t>(relay::kErrorRefused) &&
                                 description.find("is protected and therefore read-only") != std::string::npos
                             ? "Worksheet may be protected."
                             : "";
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s (SCODE = 0x%x) %s", "OLE exception", code, detail);
    return buf;
}

// A truth value counts as a number, and number_arg gives 1 for true. range_values_of_reply gives
// -1 for true in a range of truth values alone, so it has to test for that case before it tests
// for numbers. An error marker is no number although it carries an int.
bool is_number_arg(const RelayArg& a)
{
    return a.type == relay::kArgDouble || a.type == relay::kArgFloat || a.type == relay::kArgInt ||
           a.type == relay::kArgInt2 || a.type == relay::kArgByte;
}

double number_arg(const RelayArg& a)
{
    switch (a.type) {
    case relay::kArgDouble: return a.double_value;
    case relay::kArgFloat: return static_cast<double>(a.float_value);
    case relay::kArgInt:
    case relay::kArgInt2: return static_cast<double>(a.int_value);
    case relay::kArgByte: return a.byte_value ? 1.0 : 0.0;
    default: return 0.0;
    }
}

// A reference with a sheet part gets that part between apostrophes ("Sheet 1!A1" becomes
// "'Sheet 1'!A1") unless it already begins with one.
std::string quoted_reference(const std::string& reference)
{
    const std::size_t bang = reference.find('!');
    // The test for the missing "!" comes first because a "!" that was found also proves the text
    // is not empty, which front() needs. The quoted form serves the warnings; requests carry the
    // reference as the caller gave it.
    if (bang == std::string::npos || reference.front() == '\'') return reference;
    return '\'' + reference.substr(0, bang) + '\'' + reference.substr(bang);
}

// The file a model's workbook name stands for: a relative path is taken from the workspace's
// folder (in batch mode, the program file's), and what is still relative then from the
// program's working folder, so that the relay (which may run elsewhere) opens the same file.
// A name without a folder or an extension is a workbook never saved, known by its title.
std::string resolved_workbook_path(const CJovDoc* workspace, const std::string& name)
{
    if (name.empty() || name[0] == '/') return name;
    const std::size_t slash = name.find_last_of("/\\");
    const bool file_like = slash != std::string::npos ||
                           name.find('.', slash == std::string::npos ? 0 : slash) != std::string::npos;
    // "Book1" has neither a folder nor a dot and goes to the relay unchanged, while "data.xlsx"
    // and "sub/data" count as files and are made absolute below.
    if (!file_like) return name;
    std::string path = name;
    if (workspace) {
        if (!workspace->embedded) {
            path = workspace->ResolveLinkedPath(name);
        } else {
            // The cut keeps the separator: with pathName "/m/run.x" the name "data.xlsx" becomes
            // "/m/data.xlsx". A pathName without a folder leaves the name relative, and the
            // working folder is used below.
            const std::size_t end = workspace->pathName.find_last_of("/\\");
            if (end != std::string::npos) path = workspace->pathName.substr(0, end + 1) + name;
        }
    }
    if (CJovDoc::IsAbsolutePath(path) || path[0] == '/') return path;
    char here[4096];
    // When the working folder cannot be told, for example because its path is longer than the
    // buffer, the relative path is passed on rather than failing the open.
    if (!::getcwd(here, sizeof here)) return path;
    // A leading "./" is dropped, so "./a.xlsx" in "/home/u" gives "/home/u/a.xlsx". Other dotted
    // parts such as "../" stay in the path as they are.
    return std::string(here) + "/" + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
}

void warn_range_failure(const char* action, const std::string& reference, const std::string& path)
{
    show_warning(std::string("Could not ") + action + " " + quoted_reference(reference) + " in " + path +
                 ". Check the cell name and file path.");
}

SpreadsheetPathPrompt path_prompt;
// Points at the object owned_link holds; the two are set and cleared together. The hook functions
// installed below capture nothing, so they reach the link through this pointer and test it for
// null, and they find the earlier hooks in the two variables that follow.
RelaySheetLink* installed_link = nullptr;
std::unique_ptr<RelaySheetLink> owned_link;
ErrorHookCallback previous_clean_up;
void (*previous_release_spreadsheet)(RunContext&) = nullptr;

}  // namespace

// One range the link read or wrote during a run, with its original contents
// when the link saved them before its first write.
struct RelaySheetLink::RangeRecord {
    // With topic "[Book1.xlsx]Sheet1" and item "A1" the key is "[Book1.xlsx]Sheet1!A1". Equal keys
    // may belong to different files, so range_record compares the path as well.
    std::string key;     // topic "!" item
    std::string path;
    std::string sheet;
    std::string item;
    bool written = false;
    // Set once every cell of the range has come back as a text. restore_state writes a range back
    // only when both written and saved are set, so a partly filled original is not sent to the
    // workbook.
    bool saved = false;
    bool unusable = false;  // a read met a value it could not use
    std::vector<std::string> original;  // one text or formula per cell, row-major
};

const char* sheet_error_value_text(std::int32_t code)
{
    switch (code) {
    case relay::kErrorNull: return "#NULL!";
    case relay::kErrorDiv0: return "#DIV/0!";
    case relay::kErrorValue:
    case relay::kErrorMacroNotRun: return "#VALUE!";
    case relay::kErrorRef: return "#REF!";
    case relay::kErrorName: return "#NAME?";
    case relay::kErrorNum: return "#NUM!";
    case relay::kErrorNA: return "#N/A";
    default: return "unknown Excel error";
    }
}

bool range_name_lines(const RelayMessage& reply, std::vector<std::string>& lines)
{
    // On false the list may already hold the names before the malformed one; get_range_names
    // clears it in that case. A reply without arguments is valid and gives an empty list, since 0
    // is a multiple of 6.
    lines.clear();
    if (is_error_reply(reply) || reply.args.size() % 6 != 0) return false;
    for (std::size_t i = 0; i < reply.args.size(); i += 6) {
        const RelayArg* a = &reply.args[i];
        if (a[0].type != relay::kArgText || a[1].type != relay::kArgText || a[2].type != relay::kArgByte ||
            a[3].type != relay::kArgInt || a[4].type != relay::kArgInt || a[5].type != relay::kArgInt)
            return false;
        const std::string& refers_to = a[1].text;
        // Position 1 follows the "=". A reference such as "=[Other.xlsx]Sheet1!$A$1" points into
        // another workbook and cannot be linked through this one, so the name is left out without
        // failing the rest.
        if (refers_to.size() >= 2 && refers_to[1] == '[') continue;
        std::int32_t rows = a[4].int_value;
        std::int32_t columns = a[5].int_value;
        // A name for fewer than two cells is listed as 1 by 1, whatever shape the reply gives.
        if (a[3].int_value < 2) rows = columns = 1;
        // Joins the fields with slashes. The name Sales for a block of 3 by 3 constants gives
        // "Sales/=Sheet1!$B$2:$D$4/Value/9/3/3": the cell count, then rows, then columns.
        lines.push_back(a[0].text + '/' + refers_to + '/' + (a[2].byte_value ? "Formula" : "Value") + '/' +
                        std::to_string(a[3].int_value) + '/' + std::to_string(rows) + '/' +
                        std::to_string(columns));
    }
    return true;
}

// Sorts a read's reply into refused as a whole, usable, or usable but for some cells. A first
// argument with error code 2042 (#N/A) is a cell's value and gives unusable = 0, whereas
// kErrorFailed is negative and gives refused. Unless the reply is refused, the chosen list gets
// one entry per cell, so indexes still match the range.
RangeReplyValues range_reply_values(const RelayMessage& reply, bool texts)
{
    RangeReplyValues out;
    const std::size_t n = reply.args.size();
    // An error reply other than a cell's own error value (#NULL! to #N/A) is the relay's refusal.
    if (n == 0 || (is_error_reply(reply) && reply.args[0].int_value != relay::kErrorNull &&
                   reply.args[0].int_value != relay::kErrorMacroNotRun &&
                   (reply.args[0].int_value < relay::kErrorNull || reply.args[0].int_value > relay::kErrorNA))) {
        out.refused = true;
        return out;
    }
    if (texts) out.texts.assign(n, std::string());
    else out.numbers.assign(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        const RelayArg& a = reply.args[k];
        const bool usable = texts ? a.type == relay::kArgText : is_number_arg(a);
        if (!usable) {
            // Keeps the index of the first unusable cell, which is the one read() names in its
            // error. Unusable cells hold the 0 or empty text they were filled with.
            if (out.unusable < 0) out.unusable = static_cast<int>(k);
            continue;
        }
        if (texts) out.texts[k] = a.text;
        else out.numbers[k] = number_arg(a);
    }
    return out;
}

// Answers the kind of values found: 1 numbers, 2 truth values, 3 texts, 0 nothing usable. The
// caller sizes the lists beforehand to the number of cells it expects, and a reply with another
// count gives 0.
int range_values_of_reply(const RelayMessage& reply, int lenient, std::vector<double>& numbers,
                          std::vector<std::string>& texts)
{
    if (reply.args.empty() || is_error_reply(reply)) return 0;
    const std::size_t n = numbers.size();
    if (reply.args.size() != n) return 0;
    bool all_bool = true, all_number = true, all_text = true;
    for (const RelayArg& a : reply.args) {
        all_bool = all_bool && a.type == relay::kArgByte;
        all_number = all_number && is_number_arg(a);
        all_text = all_text && a.type == relay::kArgText;
    }
    if (all_bool) {
        // In a range of truth values alone true becomes -1. As soon as one cell is a plain number
        // the range counts as numbers, and true becomes 1: (true, false) gives -1, 0 with answer
        // 2, and (true, 5) gives 1, 5 with answer 1.
        for (std::size_t k = 0; k < n; ++k) numbers[k] = reply.args[k].byte_value ? -1.0 : 0.0;
        return 2;
    }
    if (all_number || (lenient && !all_text)) {
        // A lenient read takes this path for mixed cells too: (5, "x") gives 5, 0. Without lenient
        // the same range gives 0 as the answer. A range of texts alone is not turned into zeros
        // even when lenient is set.
        for (std::size_t k = 0; k < n; ++k) numbers[k] = is_number_arg(reply.args[k]) ? number_arg(reply.args[k]) : 0.0;
        return 1;
    }
    if (all_text && texts.size() == n) {
        for (std::size_t k = 0; k < n; ++k) texts[k] = reply.args[k].text;
        return 3;
    }
    return 0;
}

// Accepts a single cell with both numbers written out and capital letters: "R12C3" passes, while
// "RC", "R[1]C2", "r1c1" and "R1C1:R2C2" do not.
bool is_r1c1_reference(const std::string& t)
{
    std::size_t i = 0;
    if (i >= t.size() || t[i] != 'R') return false;
    ++i;
    std::size_t d = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // When i has not moved past d there were no digits after the "R", so an ordinary name such as
    // "RC" is not mistaken for a cell.
    if (i == d || i >= t.size() || t[i] != 'C') return false;
    ++i;
    d = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return i != d && i == t.size();
}

RelaySheetLink::RelaySheetLink(RelayEndpoint endpoint, SheetLinkOptions options, const WorkspaceHolder* workspaces)
    : endpoint_(std::move(endpoint)), options_(options), workspaces_(workspaces)
{
    // Starts the handle generator in open() from the clock, so that one link does not hand out the
    // same series of handles as the one before.
    seed_ = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    // open() refuses to add an entry beyond this number, so adding a channel does not move the
    // entries already there. Removing one does shift those behind it.
    channels_.reserve(kMaxSheetLinkChannels);
}

RelaySheetLink::~RelaySheetLink() = default;

// ---- Link errors ------------------------------------------------------------------------------

void RelaySheetLink::raise_link_error(const std::string& message, std::uint64_t handle, const char* item,
                                      const char* command, const std::string& reason)
{
    std::string text = message;
    const SheetLinkChannel* ch = nullptr;
    if (handle != 0) {
        for (const SheetLinkChannel& c : channels_)
            if (c.server_handle == handle) {
                ch = &c;
                break;
            }
    }
    // A known channel gives its own names. During open() the new entry is not yet named, or
    // already removed, and the names noted there are used; otherwise a missing name shows as "?".
    // With handle 0 outside an open, both lines are left out.
    if (handle != 0 || opening_) {
        auto pick = [&](const std::string* own, const std::string& during) -> std::string {
            if (own && !own->empty()) return *own;
            return opening_ ? during : std::string("?");
        };
        text += "\r\n      Application: " + pick(ch ? &ch->application : nullptr, open_application_);
        text += "\r\n      Topic: " + pick(ch ? &ch->topic : nullptr, open_topic_);
    }
    if (item) {
        text += "\r\n      Item: ";
        text += item;
        if (is_r1c1_reference(item))
            text += "\r\n\r\nR1C1 notation is not supported with OLE Automation. Name the cell in Excel and re-link.";
    } else if (command) {
        text += "\r\n      Command: ";
        text += command;
    }
    // Why the relay could not be reached, when it said.
    if (!reason.empty()) text += "\r\n      " + reason;
    // The error path keeps 1024 characters; a longer text loses its end.
    if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
    // Callers count on control not coming back: after a failed check they go straight on to use
    // indexes and reply arguments that the check has ruled out.
    raise_error_text(text);
}

// ---- The table --------------------------------------------------------------------------------

int RelaySheetLink::find_channel(std::uint64_t handle, bool must_exist, RunContext* context, int kind)
{
    // A zero handle or a null context matches anything, and with both the first entry is taken.
    // kind is looked at only when both are given: kChannelInit wants an entry with that flag, 0
    // one without it, and another value such as -1 takes either.
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const SheetLinkChannel& c = channels_[i];
        bool match;
        if (handle == 0 && !context) {
            match = true;
        } else if (handle != 0 && context) {
            match = c.server_handle == handle && c.run_context == context;
            if (match && (kind == 0 || kind == kChannelInit)) match = (c.flags & kChannelInit) == kind;
        } else if (handle == 0) {
            match = c.run_context == context;
        } else {
            match = c.server_handle == handle;
        }
        if (match) return static_cast<int>(i);
    }
    if (must_exist) raise_error_text("Invalid DDE channel");
    return -1;
}

// Answers 1 when an entry has the same names, context and kChannelInit flag, so it can be used
// again. The answer 2 means the names are known but only under another context or flag, with found
// at the last such entry; 0 means they are new. The comparison is exact, and open() has put the
// application name in capitals before.
int RelaySheetLink::find_by_names(const std::string& app, const std::string& topic, RunContext* context,
                                  std::uint16_t flags, int& found)
{
    found = -1;
    int result = 0;
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const SheetLinkChannel& c = channels_[i];
        if (c.application != app || c.topic != topic) continue;
        if ((c.flags & kChannelInit) == (flags & kChannelInit) && c.run_context == context) {
            found = static_cast<int>(i);
            return 1;
        }
        found = static_cast<int>(i);
        result = 2;
    }
    return result;
}

// Several entries can share one handle, one for each context and kChannelInit flag, and each keeps
// its own copy of the share count. Entries with the handle are therefore changed together. Raising
// adds 1 whatever amount says; lowering takes off amount, or 1 when it is 0 or less, and leaves a
// count of 0 alone.
void RelaySheetLink::adjust_share(std::uint64_t handle, bool raise, int amount)
{
    for (SheetLinkChannel& c : channels_) {
        if (c.server_handle != handle) continue;
        if (raise) {
            c.share_count += 1;
        } else if (c.share_count != 0) {
            c.share_count -= amount <= 0 ? 1 : amount;
        }
    }
}

// Shifts the later entries down by one. References and indexes to them no longer hold afterwards,
// and a loop that removes must look at the same index again instead of going on to the next.
void RelaySheetLink::remove_channel(std::size_t index)
{
    channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(index));
}

RelayClient& RelaySheetLink::connection(SheetLinkChannel& channel)
{
    // An entry that took over another's handle starts without a connection and gets one here at
    // its first use. Code that talks to the relay for a channel in the table must come through
    // this method.
    if (!channel.connection) channel.connection = std::make_unique<RelayClient>(endpoint_);
    return *channel.connection;
}

// The sheet is what follows the first "]": "[Book1.xlsx]Sheet1" gives "Sheet1". A topic without a
// bracket is returned whole.
std::string RelaySheetLink::sheet_of(const SheetLinkChannel& channel) const
{
    const std::size_t close = channel.topic.find(']');
    return close == std::string::npos ? channel.topic : channel.topic.substr(close + 1);
}

// Returns the handle later calls use, and raises an error when the channel cannot be opened. An
// entry is put in the table before the relay is asked, so each failure after that point has to
// remove it again before it raises.
std::uint64_t RelaySheetLink::open(int flags_in, const char* service, const char* topic_in, const char* workbook,
                                   RunContext* owner)
{
    const auto flags = static_cast<std::uint16_t>(flags_in);
    // Taken anew at each open, so a change of the model's options counts before the workbook is
    // opened read-only or not.
    options_from_main_model();
    const std::string app = upper(service ? service : "");
    const std::string topic = topic_in ? topic_in : "";
    const std::string path = resolved_workbook_path(workspaces_ ? workspaces_->Workspace() : nullptr,
                                                    workbook ? workbook : "");
    // The destructor clears the names also when an error leaves open(), so a later error does not
    // report the application and topic of this attempt.
    struct OpenNames {
        RelaySheetLink& link;
        ~OpenNames()
        {
            link.opening_ = false;
            link.open_application_.clear();
            link.open_topic_.clear();
        }
    } names{*this};
    opening_ = true;
    open_application_ = app;
    open_topic_ = topic;

    // Only the spreadsheet program is reached through the relay; a
    // conversation with any other program named in a model is refused and
    // no program is started for it.
    if (app != "EXCEL") raise_link_error("DDE server did not respond", 0, nullptr, nullptr);

    int found = -1;
    const int by_names = find_by_names(app, topic, owner, flags, found);
    // The limit counts table entries. Using an existing entry again adds none, so it is allowed
    // even when the table is full.
    if (by_names != 1 && channels_.size() >= static_cast<std::size_t>(kMaxSheetLinkChannels))
        raise_error_text("Too many DDE conversations");

    std::size_t index;
    if (by_names == 1) {
        index = static_cast<std::size_t>(found);
        channels_[index].use_count += 1;
        channels_[index].flags |= flags;
    } else if (by_names == 2) {
        // The workbook is already open under this handle for another context or flag, so no
        // request goes to the relay. The copied share count lets adjust_share below bring the old
        // and the new entry to the same number: both go from 1 to 2 at the second open.
        SheetLinkChannel c;
        c.server_handle = channels_[static_cast<std::size_t>(found)].server_handle;
        c.flags = flags;
        c.share_count = channels_[static_cast<std::size_t>(found)].share_count;
        c.use_count = 1;
        channels_.push_back(std::move(c));
        index = channels_.size() - 1;
    } else {
        SheetLinkChannel c;
        // A handle from 1 to 32767 that no open channel uses.
        std::uint64_t handle = 0;
        // Takes 15 bits from the upper part of the generator's value, since its low bits repeat in
        // short cycles. 0 is passed over because find_channel and raise_link_error read it as "no
        // handle".
        do {
            seed_ = seed_ * 1103515245u + 12345u;
            handle = (seed_ >> 16) & 0x7fff;
        } while (handle == 0 || std::any_of(channels_.begin(), channels_.end(),
                                            [&](const SheetLinkChannel& x) { return x.server_handle == handle; }));
        c.server_handle = handle;
        c.flags = flags;
        c.use_count = 1;
        c.connection = std::make_unique<RelayClient>(endpoint_);
        channels_.push_back(std::move(c));
        index = channels_.size() - 1;
        RelayClient& client = *channels_[index].connection;
        if (!client.connect()) {
            // Copied first, because remove_channel takes away the entry that holds the client and
            // its message.
            std::string why = client.last_error();
            if (client.attach_failed()) show_warning("Error attaching to Excel: " + why);
            remove_channel(index);
            raise_link_error("Excel server did not respond.", 0, nullptr, nullptr, why);
        }
        if (client.started_relay()) started_relay_ = true;
        // "SYSTEM" names the spreadsheet program itself, not a workbook.
        if (upper(topic) != "SYSTEM") {
            const std::string& open_path = path.empty() ? topic : path;
            std::vector<RelayArg> open_args{RelayArg::str(open_path)};
            if (options_.open_read_only) open_args.push_back(RelayArg::byte(1));
            RelayMessage reply;
            bool sent = call_with_retries(client, relay::kCmdOpenWorkbook, open_args, reply);
            // The relay (and through it the spreadsheet program) could not be reached.
            if (!sent) {
                if (client.attach_failed())
                    show_warning("Error attaching to Excel: " + client.last_error());
                else
                    show_warning("Unexpected error attaching to Excel.");
            }
            if (sent && is_error_reply(reply) && reply.args[0].int_value == relay::kErrorNoSpreadsheet) {
                // The spreadsheet program could not be started: start it (from another path
                // when the user gives one) and open the workbook then.
                const std::string reason =
                    reply.args.size() > 1 && reply.args[1].type == relay::kArgText ? reply.args[1].text : "";
                // start_spreadsheet raises when the user cancels or the relay is lost. The
                // half-made entry must not stay in the table, so it is removed and the same error
                // goes on to the caller.
                try {
                    start_spreadsheet(client, reason);
                } catch (...) {
                    client.close();
                    remove_channel(index);
                    throw;
                }
                sent = call_with_retries(client, relay::kCmdOpenWorkbook, open_args, reply);
            }
            // Besides errors this turns down an answer of a single byte 0 and a reply of another
            // form: the workbook counts as open only with one byte that is not 0.
            bool ok = sent && reply.args.size() == 1 && reply.args[0].type == relay::kArgByte &&
                      reply.args[0].byte_value;
            if (!ok) {
                client.close();
                remove_channel(index);
                raise_link_error("Excel could not open the requested workbook.", 0, nullptr, nullptr);
            }
            if (std::find(opened_books_.begin(), opened_books_.end(), open_path) == opened_books_.end())
                opened_books_.push_back(open_path);
            // A topic naming a sheet the workbook lacks.
            const std::string sheet = sheet_of(SheetLinkChannel{0, app, topic, path, 0, nullptr, 0, 0, nullptr});
            if (topic.find(']') != std::string::npos && !sheet.empty()) {
                RelayMessage sheets;
                // Without a usable list of sheets the open goes ahead, and a missing sheet shows
                // at the first read or write. The names are compared in capitals, so "sheet1"
                // finds "Sheet1".
                if (call_with_retries(client, relay::kCmdListSheets, {RelayArg::str(open_path)}, sheets) &&
                    !is_error_reply(sheets)) {
                    bool has = std::any_of(sheets.args.begin(), sheets.args.end(), [&](const RelayArg& a) {
                        return a.type == relay::kArgText && upper(a.text) == upper(sheet);
                    });
                    if (!has) {
                        client.close();
                        remove_channel(index);
                        raise_link_error("Sheet not found", 0, nullptr, nullptr);
                    }
                }
            }
        }
    }
    SheetLinkChannel& ch = channels_[index];
    ch.run_context = owner;
    ch.application = app;
    ch.topic = topic;
    ch.path = path.empty() ? topic : path;
    adjust_share(ch.server_handle, true, 1);
    // Any flag keeps the channel beyond its uses: release_channel leaves it alone, and it goes
    // when close_all or close_opened_workbooks removes it.
    if (flags != 0) ch.flags |= kChannelKept;
    return ch.server_handle;
}

double RelaySheetLink::release_channel(std::uint64_t handle, RunContext* context)
{
    const int i = find_channel(handle, true, context, -1);
    SheetLinkChannel& ch = channels_[static_cast<std::size_t>(i)];
    const bool init = (ch.flags & kChannelInit) != 0;
    if (ch.flags & kChannelKept) return 0.0;
    // The channel goes with its last use; opening the same names in the same context had raised
    // this count instead of adding an entry.
    if (--ch.use_count != 0) return 0.0;
    // Copied now because remove_channel destroys the entry that ch refers to, while the context is
    // still needed to find the second entry.
    RunContext* rc = ch.run_context;
    adjust_share(handle, false, 1);
    remove_channel(static_cast<std::size_t>(i));
    // Looks for the entry with the same handle and context but the opposite kChannelInit flag. It
    // loses one use as well, and is removed at 0 unless it is kept.
    const int other = find_channel(handle, false, rc, init ? 0 : kChannelInit);
    if (other >= 0) {
        SheetLinkChannel& o = channels_[static_cast<std::size_t>(other)];
        if (!(o.flags & kChannelKept) && --o.use_count == 0) remove_channel(static_cast<std::size_t>(other));
    }
    return 0.0;
}

// Closes the channels of one context, or all of them when context is null, kept ones included.
// Shares are lowered in a first pass while the entries are still in place, and the second pass
// removes them. No command goes to the relay, so the workbooks stay open in the spreadsheet.
void RelaySheetLink::close_all(RunContext* context)
{
    for (SheetLinkChannel& c : channels_) {
        if (context && c.run_context != context) continue;
        adjust_share(c.server_handle, false, context ? c.use_count : c.share_count);
        c.use_count = 0;
    }
    for (std::size_t i = 0; i < channels_.size();) {
        if (context && channels_[i].run_context != context) {
            ++i;
            continue;
        }
        remove_channel(i);
    }
}

void RelaySheetLink::options_from_main_model()
{
    const CJovInputDoc* model = workspaces_ ? workspaces_->MainModel() : nullptr;
    // Without a main model the options stay as they were. The number of tries, the pause and the
    // display are not taken from the model in any case.
    if (!model) return;
    options_.reset_values = model->reset_sheet_values;
    options_.disable_screen_updating = model->disable_sheet_screen_updating;
    options_.open_read_only = model->open_workbooks_read_only;
}

// Asks for the program's path and tries to start it, again and again, until it runs. The loop is
// otherwise left by an error: no prompt is installed, the user cancels, or the relay does not
// answer.
void RelaySheetLink::start_spreadsheet(RelayClient& client, std::string reason)
{
    std::string path = endpoint_.office_program;
    for (;;) {
        if (!path_prompt) raise_link_error("Excel server did not respond.", 0, nullptr, nullptr, reason);
        // Clears a cancel made earlier, so that the test after the call sees only one made since
        // this prompt began.
        pump_state.cancel_requested = 0;
        std::string entered = path;
        // A cancel ends the open silently.
        if (!path_prompt(entered)) raise_error_text(nullptr);
        // The prompt's window goes before the wait for the program blocks the screen.
        host().paint_messages();
        host().show_status_text(kStartingSpreadsheetText);
        // The relay starts only the program the user's own profile names: the path entered goes
        // there first, and the one before comes back unless it worked.
        const std::string before = profile_get_string("PathEXCEL", "");
        if (entered != before) profile_put_string("PathEXCEL", entered);
        RelayMessage reply;
        // Sent once through call() and not with the busy rule: a start that fails leads back to
        // the prompt instead of being repeated.
        const bool sent = client.call(relay::kCmdStartSpreadsheet, {RelayArg::str(entered)}, reply);
        host().show_status_text("");
        const bool started =
            sent && reply.args.size() == 1 && reply.args[0].type == relay::kArgByte && reply.args[0].byte_value;
        // The path that worked is kept for the next start, unless the user asked to cancel.
        if (entered != before && (!started || pump_state.cancel_requested)) profile_put_string("PathEXCEL", before);
        if (!sent)
            raise_link_error("Excel server did not respond.", 0, nullptr, nullptr, client.last_error());
        if (started) {
            pump_state.cancel_requested = 0;
            // Later connections made from this endpoint, and the next prompt, begin with the path
            // that worked.
            endpoint_.office_program = entered;
            return;
        }
        reason = reply.args.size() > 1 && reply.args[1].type == relay::kArgText ? reply.args[1].text : "";
        path = entered;
    }
}

void set_spreadsheet_path_prompt(SpreadsheetPathPrompt prompt) { path_prompt = std::move(prompt); }

// ---- Calls with the busy rule -----------------------------------------------------------------

bool RelaySheetLink::call_with_retries(RelayClient& client, std::string_view command, std::vector<RelayArg> args,
                                       RelayMessage& reply)
{
    // False means the request got no reply. True also covers a reply that is still busy after the
    // last try, so callers must look at the reply itself. With 30 tries and a pause of 1000 ms a
    // busy spreadsheet holds this thread for 29 pauses, about 29 seconds.
    const int attempts = std::max(1, options_.ole_retries);
    for (int attempt = 1;; ++attempt) {
        if (!client.call(command, args, reply)) return false;
        const bool busy = is_error_reply(reply) && reply.args[0].int_value == relay::kErrorBusy;
        if (!busy || attempt >= attempts) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, options_.ole_sleep_ms)));
    }
}

bool RelaySheetLink::read_cells(RelayClient& client, std::string_view command, const std::string& path,
                                const std::string& sheet, const std::string& item, RelayMessage& reply)
{
    if (!call_with_retries(client, command, {RelayArg::str(path), RelayArg::str(sheet), RelayArg::str(item)}, reply))
        return false;
    // A range larger than one reply: the relay gave its shape, and the cells come in pieces.
    if (!is_error_reply(reply) || reply.args[0].int_value != relay::kErrorTooManyCells || reply.args.size() != 3 ||
        reply.args[1].type != relay::kArgInt || reply.args[2].type != relay::kArgInt)
        return true;
    // The product is formed in 64 bits because two int32 counts can overflow 32 bits before the
    // limit below is tested.
    const std::int64_t cells = static_cast<std::int64_t>(reply.args[1].int_value) * reply.args[2].int_value;
    // No more cells than a write can carry; a larger range stays refused.
    if (reply.args[1].int_value <= 0 || reply.args[2].int_value <= 0 || cells > relay::kMaxRequestArgs) return true;
    // Starts from a copy so that the two header words stay, and then drops the error marker and
    // the shape.
    RelayMessage whole = reply;
    whole.args.clear();
    whole.args.reserve(static_cast<std::size_t>(cells));
    // 3000 cells come as the pieces 0 to 1023, 1024 to 2047 and 2048 to 2999, the last with count
    // 952. The pieces are in row-major order, so joining them gives the same layout as a single
    // reply.
    for (std::int64_t first = 0; first < cells; first += relay::kMaxReplyArgs) {
        const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(relay::kMaxReplyArgs, cells - first));
        RelayMessage part;
        if (!call_with_retries(client, command,
                               {RelayArg::str(path), RelayArg::str(sheet), RelayArg::str(item),
                                RelayArg::integer(static_cast<std::int32_t>(first)), RelayArg::integer(count)},
                               part))
            return false;
        // A piece the relay refused (rather than a cell holding an error value) is the answer.
        const bool refused = part.args.size() != static_cast<std::size_t>(count) ||
                             (count == 1 && is_error_reply(part) &&
                              range_reply_values(part, false).refused);
        // A piece has to bring as many arguments as were asked for. Only a piece of one cell, such
        // as the last of 1025, can be confused with a lone error marker, and there the code
        // decides: 2007 is a cell showing #DIV/0!, a negative code is a refusal.
        if (refused) {
            reply = std::move(part);
            return true;
        }
        for (RelayArg& a : part.args) whole.args.push_back(std::move(a));
    }
    reply = std::move(whole);
    return true;
}

// ---- Calculation mode and the state around a run ---------------------------------------------

void RelaySheetLink::set_calc_mode(SheetLinkChannel& channel)
{
    if (calc_mode_set_) return;
    // Marked before the first request, so a failure below gives its warning once and not at each
    // later write. restore_state clears the mark for the next run.
    calc_mode_set_ = true;
    if (!(channel.flags & (kChannelWindowsLink | kChannelMacLink))) return;
    if (endpoint_.dont_set_recalc) return;
    RelayClient& client = connection(channel);
    RelayMessage reply;
    bool ok = call_with_retries(client, relay::kCmdGetCalcMode, {}, reply) && reply.args.size() == 1 &&
              reply.args[0].type == relay::kArgInt;
    // The old mode has to be known before the new one is set. When it cannot be read, ok is false
    // and the remaining requests are not sent.
    if (ok) saved_calc_mode_ = reply.args[0].int_value;
    ok = ok && call_with_retries(client, relay::kCmdSetCalcMode, {RelayArg::integer(kCalcAutomatic)}, reply) &&
         !is_error_reply(reply);
    if (ok && options_.disable_screen_updating) {
        ok = call_with_retries(client, relay::kCmdSetStatusBar, {RelayArg::str(kStatusText)}, reply) &&
             !is_error_reply(reply) &&
             call_with_retries(client, relay::kCmdSetScreenUpdating, {RelayArg::byte(0)}, reply) &&
             !is_error_reply(reply);
    }
    if (!ok) show_warning("Jov could not restore the original Excel calculation mode.");
}

// Asked before restore_state so that no connection to the relay is made when there is nothing to
// undo. A range that was only read does not count.
bool RelaySheetLink::has_state_to_restore(bool close_workbooks) const
{
    if (calc_mode_set_) return true;
    if (close_workbooks && !opened_books_.empty()) return true;
    return std::any_of(ranges_.begin(), ranges_.end(), [](const auto& r) { return r->written && r->saved; });
}

// The endpoint of a connection that must not start a relay: putting cells
// back into a spreadsheet that has gone away, or stopping it.
static RelayEndpoint without_start(RelayEndpoint e)
{
    e.relay_program.clear();
    return e;
}

void RelaySheetLink::restore_state(bool restore_values, bool report_errors, bool close_workbooks)
{
    // A connection of its own makes this independent of the channels and their state when a run
    // ends in an error.
    RelayClient client(without_start(endpoint_));
    // The first failure decides the one warning: the spreadsheet refusing a call gives its
    // code; anything else (no relay, no reply, a reply of another form) is unexpected.
    bool any_failure = false;
    bool refused = false;
    std::uint32_t refused_code = 0;
    auto failed = [&](bool sent, const RelayMessage& reply, bool byte_expected) {
        bool ok = sent && !is_error_reply(reply);
        // Writing cells back has to be answered with one true byte, so a byte 0 is a failure
        // there. For the mode, status bar and screen requests any reply but an error marker will
        // do.
        if (ok && byte_expected)
            ok = reply.args.size() == 1 && reply.args[0].type == relay::kArgByte && reply.args[0].byte_value;
        if (ok) return;
        if (!any_failure) {
            if (sent && is_error_reply(reply)) {
                refused = true;
                refused_code = static_cast<std::uint32_t>(reply.args[0].int_value);
            } else if (sent && reply.args.size() == 1 && reply.args[0].type == relay::kArgByte) {
                // A plain "no" from the spreadsheet.
                refused = true;
                refused_code = static_cast<std::uint32_t>(relay::kErrorFailed);
            }
        }
        any_failure = true;
    };
    if (restore_values) {
        // Every range is tried; one that fails does not keep the others
        // from being put back.
        for (const auto& r : ranges_) {
            // Both marks are needed: a range only read has nothing to undo, and one without saved
            // contents has nothing to put back.
            if (!r->written || !r->saved) continue;
            std::vector<RelayArg> args{RelayArg::str(r->path), RelayArg::str(r->sheet), RelayArg::str(r->item)};
            for (const std::string& t : r->original) args.push_back(RelayArg::str(t));
            RelayMessage reply;
            const bool sent = call_with_retries(client, relay::kCmdWriteFormulas, std::move(args), reply);
            failed(sent, reply, true);
        }
    }
    // The mode goes back after the cells, and the status bar before the screen. The requests do
    // not depend on each other: when one fails the next is still sent, so the screen is switched
    // on again even if the mode was refused.
    if (calc_mode_set_) {
        if (!endpoint_.dont_set_recalc) {
            RelayMessage reply;
            bool sent = call_with_retries(client, relay::kCmdSetCalcMode, {RelayArg::integer(saved_calc_mode_)}, reply);
            failed(sent, reply, false);
            if (options_.disable_screen_updating) {
                sent = call_with_retries(client, relay::kCmdSetStatusBar, {RelayArg::str("")}, reply);
                failed(sent, reply, false);
                sent = call_with_retries(client, relay::kCmdSetScreenUpdating, {RelayArg::byte(1)}, reply);
                failed(sent, reply, false);
            }
        }
        calc_mode_set_ = false;
    }
    ranges_.clear();
    // The pointer refers to a record that the line above has destroyed. Left as it is, it could
    // equal the address of a new record and make read() serve old values.
    last_read_range_ = nullptr;
    // The order of the tests matters: the workbooks are closed whether or not errors are reported,
    // and report_errors decides only about the warning.
    if (close_workbooks && !close_opened_workbooks(client) && report_errors) show_warning(kCloseBooksFailed);
    client.close();
    if (!any_failure || !report_errors) return;
    if (refused) {
        char code[64];
        std::snprintf(code, sizeof code, "OLE exception (SCODE = 0x%x)", refused_code);
        show_warning(std::string("Error restoring Excel calculation mode and/or the original values for linked cells. (") +
                     code + ")");
    } else {
        show_warning("Unexpected error restoring Excel calculation mode and/or the original values for linked cells.");
    }
}

bool RelaySheetLink::close_opened_workbooks(RelayClient& client)
{
    // Their channels go first, in every run context that uses them.
    for (std::size_t i = 0; i < channels_.size();) {
        // A channel is matched by its path, the same text open() put in the list of opened
        // workbooks. After a removal the index stays, because the next entry has moved into its
        // place.
        const std::string& path = channels_[i].path;
        if (std::find(opened_books_.begin(), opened_books_.end(), path) == opened_books_.end()) {
            ++i;
            continue;
        }
        adjust_share(channels_[i].server_handle, false, channels_[i].use_count);
        remove_channel(i);
    }
    // Closed without saving; a workbook the user has open in Calc stays open (the relay knows
    // which it loaded itself), and one that is no longer open counts as closed.
    bool all = true;
    std::vector<std::string> books;
    // The list is emptied before the first request, so a workbook that fails to close is not tried
    // again after a later run.
    books.swap(opened_books_);
    for (const std::string& path : books) {
        RelayMessage reply;
        const bool sent = call_with_retries(client, relay::kCmdCloseWorkbook,
                                            {RelayArg::str(path), RelayArg::byte(0), RelayArg::byte(1)}, reply);
        // The request stands before this line and does not depend on all, so the remaining
        // workbooks are still closed after one has failed.
        all = all && sent && reply.args.size() == 1 && reply.args[0].type == relay::kArgByte &&
              reply.args[0].byte_value;
    }
    return all;
}

void RelaySheetLink::close_server()
{
    // The relay may have been started by this link or by another part of the program (the
    // dialogs, a workspace kept in a workbook).
    if (!started_relay_ && !relay_started_by_this_program()) return;
    // Without a program to start, the connection cannot bring up a new relay just to stop it. The
    // mark stays set when the relay does not accept the stop, so a later call tries again.
    RelayClient client(without_start(endpoint_));
    if (client.close_server()) started_relay_ = false;
    client.close();
}

// ---- Ranges -----------------------------------------------------------------------------------

RelaySheetLink::RangeRecord& RelaySheetLink::range_record(SheetLinkChannel& channel, const std::string& item,
                                                          bool written)
{
    const std::string key = channel.topic + "!" + item;
    for (auto& r : ranges_) {
        if (r->key == key && r->path == channel.path) {
            // Set here and not cleared again: a read that follows a write in the same run must not
            // keep the range from being put back.
            if (written) r->written = true;
            return *r;
        }
    }
    auto r = std::make_unique<RangeRecord>();
    r->key = key;
    r->path = channel.path;
    r->sheet = sheet_of(channel);
    r->item = item;
    r->written = written;
    // The list holds pointers, so a reference to a record, and last_read_range_ too, stays good
    // while the list grows. It ends when restore_state clears the list.
    ranges_.push_back(std::move(r));
    return *ranges_.back();
}

// Keeps the range's contents as one text per cell (a formula, or the
// constant as typed, empty for an empty cell), so that empty cells and
// mixed texts and numbers are put back as they were.
void RelaySheetLink::save_original(SheetLinkChannel& channel, RangeRecord& record)
{
    // Contents already saved are kept: at a second write the cells hold what this run wrote, not
    // what the user had.
    if (!options_.reset_values || record.saved) return;
    RelayMessage reply;
    if (!read_cells(connection(channel), relay::kCmdReadFormulas, record.path, record.sheet, record.item, reply))
        return;
    if (is_error_reply(reply) || reply.args.empty()) return;
    record.original.clear();
    for (const RelayArg& a : reply.args) {
        // Leaves saved unset, so the cells gathered so far are not used. The next attempt clears
        // them first.
        if (a.type != relay::kArgText) return;
        record.original.push_back(a.text);
    }
    record.saved = true;
}

double RelaySheetLink::read(std::uint64_t handle, const char* item_in, RunContext* link_context, int mode, int row,
                            int lenient, int string_result)
{
    const int i = find_channel(handle, true, link_context, -1);
    SheetLinkChannel& ch = channels_[static_cast<std::size_t>(i)];
    const std::string item = item_in ? item_in : "";
    const int kind = string_result ? 1 : 0;
    RangeRecord& record = range_record(ch, item, false);

    // A numeric range read before and not changed since is served from the
    // values already fetched.
    if (last_read_range_ == &record && kind == 0 && mode == 1 && !link_values().empty() && row >= 0) {
        // A row beyond the range gives 0, the same as after a fresh read below.
        return static_cast<std::size_t>(row) < link_values().size() ? link_values()[static_cast<std::size_t>(row)]
                                                                    : 0.0;
    }
    // Cleared before anything is asked, because an error may leave this method halfway with the
    // lists already changed. It is set again only near the end.
    last_read_range_ = nullptr;
    RelayMessage reply;
    // A compile-time read of a linked array or series: the range must have the value's shape
    // (-n rows: n cells in one row or one column).
    if (const SheetLinkExpectedShape want = sheet_link_expected_shape; want.rows != 0) {
        if (!call_with_retries(connection(ch), relay::kCmdGetRangeShape,
                               {RelayArg::str(ch.path), RelayArg::str(sheet_of(ch)), RelayArg::str(item)}, reply) ||
            reply.args.size() != 2 || reply.args[0].type != relay::kArgInt || reply.args[1].type != relay::kArgInt)
            raise_link_error("Error requesting value from Excel", handle, item.c_str(), nullptr);
        const std::int32_t rows = reply.args[0].int_value;
        const std::int32_t columns = reply.args[1].int_value;
        // Expected rows 3 and columns 2 fit a range of 3 by 2 only. Expected rows -5 fit 5 by 1 as
        // well as 1 by 5; a block of 5 by 5 fails because neither side is 1.
        const bool fits = want.rows > 0 ? rows == want.rows && columns == want.columns
                                        : (rows == -want.rows || columns == -want.rows) && (rows == 1 || columns == 1);
        if (!fits)
            raise_link_error("Excel range and Jov node have different dimensions", handle, item.c_str(), nullptr);
    }
    if (!read_cells(connection(ch), relay::kCmdReadRange, ch.path, sheet_of(ch), item, reply))
        raise_link_error("Error requesting value from Excel", handle, item.c_str(), nullptr);
    link_texts().clear();
    const std::size_t n = reply.args.size();
    RangeReplyValues got = range_reply_values(reply, kind == 1);
    if (got.refused) {
        raise_link_error(n == 0 ? std::string("Error requesting value from Excel (unexpected return type)")
                                : scode_text(reply),
                         handle, item.c_str(), nullptr);
    }
    if (got.unusable >= 0) {
        // Lenient reads take 0 (an empty text) for the values they cannot use.
        if (lenient) {
            if (mode != 0) record.unusable = true;
        } else {
            // Three messages are possible for the first unusable cell. The cell that calls a macro
            // is tested first, since as an ordinary error it would show just as #VALUE!, without
            // the reason. A cell of the wrong type, such as a text in a read of numbers, gets the
            // last one.
            const RelayArg& a = reply.args[static_cast<std::size_t>(got.unusable)];
            if (a.type == relay::kArgError && a.int_value == relay::kErrorMacroNotRun)
                raise_link_error(kMacroCellWarning, handle, item.c_str(), nullptr);
            if (a.type == relay::kArgError)
                raise_link_error(std::string("Excel range contains an error (") + sheet_error_value_text(a.int_value) + ")",
                                 handle, item.c_str(), nullptr);
            raise_link_error("Error requesting value from Excel (unexpected return type)", handle, item.c_str(), nullptr);
        }
    }
    if (kind == 0) link_values() = std::move(got.numbers);
    else link_texts() = std::move(got.texts);
    // One cell is returned as the value itself, a number or a tagged text. For a larger range the
    // caller picks a row, or takes the whole range from the lists.
    if (n == 1) {
        if (kind == 0) return link_values()[0];
        // The text lives in the run context's pool, as every value text does.
        if (link_context) {
            const std::string& text = link_texts()[0];
            // The list's own text is replaced at the next read, so the value needs its copy. The
            // extra byte is for the closing NUL, which the memcpy below takes along from c_str().
            auto* copy = static_cast<char*>(pool_alloc(link_context->engine_pool,
                                                       static_cast<std::uint32_t>(text.size() + 1)));
            if (!copy) raise_engine_error(kErrInsufficientMemory);
            std::memcpy(copy, text.c_str(), text.size() + 1);
            return make_tagged(kTagString, copy);
        }
        return 0.0;
    }
    // Reached only when the reply has more than one cell. A single cell is therefore fetched anew
    // at every read, while the rows of a range can share one request.
    if (kind == 0) last_read_range_ = &record;
    if (row >= 0 && kind == 0 && static_cast<std::size_t>(row) < n) return link_values()[static_cast<std::size_t>(row)];
    return 0.0;
}

void RelaySheetLink::write_cells(std::uint64_t handle, const char* item_in, RunContext* link_context,
                                 const std::vector<std::uint64_t>& values, int rows, int columns)
{
    const int i = find_channel(handle, true, link_context, -1);
    SheetLinkChannel& ch = channels_[static_cast<std::size_t>(i)];
    const std::string item = item_in ? item_in : "";
    RangeRecord& record = range_record(ch, item, true);
    // Dropped for whatever range was read last, not just this one: formulas can carry the new
    // value into other cells.
    last_read_range_ = nullptr;
    // Must come before the write, or the saved contents would be the new values.
    save_original(ch, record);
    RelayClient& client = connection(ch);
    RelayMessage reply;
    // A single value is sent without a look at the range. For more values a known mismatch raises
    // an error before any cell is touched, for example 2 by 3 values for a range of 3 by 2. When
    // the shape cannot be had the write goes ahead and reports its own failure.
    if (values.size() >= 2) {
        // The range must have the shape of the array written into it.
        if (call_with_retries(client, relay::kCmdGetRangeShape,
                              {RelayArg::str(ch.path), RelayArg::str(sheet_of(ch)), RelayArg::str(item)}, reply) &&
            reply.args.size() == 2 && reply.args[0].type == relay::kArgInt && reply.args[1].type == relay::kArgInt &&
            (reply.args[0].int_value != rows || reply.args[1].int_value != columns)) {
            raise_link_error("Excel range and Jov node have different dimensions", handle, item.c_str(), nullptr);
        }
    }
    int ok = values.size() == 1 ? client.write_value(ch.path, sheet_of(ch), item, values[0])
                                : client.write_array(ch.path, sheet_of(ch), item, values);
    if (!ok && is_error_reply(client.last_reply()))
        raise_link_error(ole_error_text(client.last_reply()), handle, item.c_str(), nullptr);
    if (!ok) raise_link_error("Error sending value to Excel", handle, item.c_str(), nullptr);
}

double RelaySheetLink::write_value(std::uint64_t handle, const char* item, RunContext* link_context, double value,
                                   int run_flag)
{
    const int i = find_channel(handle, true, link_context, -1);
    if (run_flag) set_calc_mode(channels_[static_cast<std::size_t>(i)]);
    write_cells(handle, item, link_context, {value_bits(value)}, 1, 1);
    return 0.0;
}

double RelaySheetLink::write_array(std::uint64_t handle, const char* item, RunContext* link_context, Symbol* symbol)
{
    // Called for its check alone: an unknown handle raises an error before any element is
    // computed.
    find_channel(handle, true, link_context, -1);
    RunContext* const bound = bound_run_context();
    // The run context in force computes the elements; the one the link was made with is used when
    // none is bound.
    RunContext* context = bound ? bound : link_context;
    if (!symbol || !context) raise_link_error("Error sending value to Excel", handle, item, nullptr);
    std::vector<std::uint64_t> values;
    int rows = 1;
    int columns = 0;
    if (symbol->kind == kKindArray) {
        rows = symbol->rows;
        columns = symbol->columns;
        // Negative dimensions count as 0, so the product is not negative and the array gives no
        // values. The elements are taken in the order symbol_cell numbers them, and this must
        // agree with the order in which the cells are filled.
        const int n = std::max(0, rows) * std::max(0, columns);
        values.reserve(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) {
            ValueCell* cell = symbol_cell(symbol, k);
            // An element held through a pointer without a cell keeps its
            // place as 0.
            values.push_back(cell ? value_bits(demand_cell_value(*context, cell)) : value_bits(0.0));
        }
    } else {
        const std::int32_t lo = symbol->low_bound();
        const std::int32_t hi = symbol->high_bound();
        // Both bounds belong to the series: from -2 to 5 there are 8 elements. They are written as
        // one row, so the linked range must be 1 by 8.
        columns = hi - lo + 1;
        if (columns > 0) {
            // Computes the elements first, because the loop below reads the stored values
            // directly.
            demand_series_elements(*context, symbol, lo, hi);
            for (std::int32_t k = 0; k < columns; ++k)
                values.push_back(symbol->element_values ? value_bits(symbol->element_values[k]) : value_bits(0.0));
        }
    }
    // An empty array or series leaves the range as it is and is no error.
    if (values.empty()) return 0.0;
    write_cells(handle, item, link_context, values, rows, columns);
    return 0.0;
}

double RelaySheetLink::execute(std::uint64_t handle, const char* command_in, RunContext* link_context, int run_flag)
{
    const int i = find_channel(handle, true, link_context, -1);
    SheetLinkChannel& ch = channels_[static_cast<std::size_t>(i)];
    if (run_flag) set_calc_mode(ch);
    // A calculation or a macro can change any cell, so values fetched before can no longer be
    // served.
    last_read_range_ = nullptr;
    const std::string command = command_in ? command_in : "";
    if (command.empty() || command.size() > 4092 || command.front() != '[' || command.back() != ']')
        raise_link_error("Invalid execute command", handle, nullptr, command.c_str());
    // Drops the brackets: "[CALCULATE.NOW()]" becomes "CALCULATE.NOW()". The check above has made
    // sure of both, and a lone "[" does not pass it because its last character is not "]".
    const std::string call = command.substr(1, command.size() - 2);
    RelayClient& client = connection(ch);
    RelayMessage reply;
    if (call.rfind("CALCULATE.NOW", 0) == 0) {
        // With recalculation left to the user the command counts as done without a request.
        if (endpoint_.dont_set_recalc) return 0.0;
        if (!call_with_retries(client, relay::kCmdCalculateNow, {}, reply))
            raise_link_error("Error executing Excel command", handle, nullptr, command.c_str());
        if (reply.args.size() == 1 && reply.args[0].type == relay::kArgByte && reply.args[0].byte_value) return 0.0;
        raise_link_error(scode_text(reply), handle, nullptr, command.c_str());
    }
    // Any other command runs the macro named before its "(", with the command in the
    // status bar until it returns or fails.
    host().show_status_text("Executing Excel command: " + command);
    // Clears the status bar on each way out, including the errors raised below.
    struct StatusCleared {
        ~StatusCleared() { host().show_status_text(""); }
    } status_cleared;
    // "Refresh(1)" gives "Refresh". What stands in the parentheses is not sent along, and a
    // command without "(" is taken whole.
    const std::string macro = call.substr(0, call.find('('));
    // The macro runs in the channel's workbook, and only when the user allowed its macros.
    const std::string workbook = upper(ch.topic) == "SYSTEM" ? std::string() : ch.path;
    std::string refused;
    // The question of consent comes before the request, so a refused macro never reaches the
    // relay.
    if (!sheet_macro_allowed(workbook, macro, refused)) raise_link_error(refused, handle, nullptr, command.c_str());
    // Ties the macro to its workbook, as in "/m/a.xlsm!Refresh". On a SYSTEM channel there is no
    // workbook and the bare name is sent.
    const std::string qualified = workbook.empty() ? macro : workbook + "!" + macro;
    if (!call_with_retries(client, relay::kCmdRunMacro, {RelayArg::str(qualified)}, reply))
        raise_link_error("Error executing Excel command", handle, nullptr, command.c_str());
    // One number or truth value means the macro ran. A failure of the relay has a negative code
    // and is shown with its number; a positive one such as 2015 is an error value given back as
    // the result, and gets the general message, as does a reply of any other form.
    if (reply.args.size() == 1 && (is_number_arg(reply.args[0]))) return 0.0;
    if (is_error_reply(reply) && reply.args[0].int_value < 0)
        raise_link_error(scode_text(reply), handle, nullptr, command.c_str());
    raise_link_error("Excel could not execute command", handle, nullptr, command.c_str());
}

bool RelaySheetLink::run_macro(const std::string& name, std::string& error)
{
    // Consent is asked for before connecting, so a refusal does not start a relay. The error text
    // then comes from the consent check.
    if (!sheet_macro_allowed(macro_workbook(name), name, error)) return false;
    RelayClient client(endpoint_);
    if (!client.connect()) {
        error = "Excel server did not respond. " + client.last_error();
        return false;
    }
    // Remembered so that close_server knows this link has a relay to stop.
    if (client.started_relay()) started_relay_ = true;
    RelayMessage reply;
    const bool sent = call_with_retries(client, relay::kCmdRunMacro, {RelayArg::str(name)}, reply);
    client.close();
    if (!sent) {
        error = "Excel server did not respond. " + client.last_error();
        return false;
    }
    if (!is_error_reply(reply)) return true;
    error = reply.args.size() > 1 && reply.args[1].type == relay::kArgText && !reply.args[1].text.empty()
                ? reply.args[1].text
                : "Excel could not execute command";
    return false;
}

// ---- The dialogs' operations ------------------------------------------------------------------

int RelaySheetLink::get_range_names(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    RelayClient client(endpoint_);
    if (!client.connect()) {
        show_warning("Error requesting range names from Excel (Mac)");
        return 0;
    }
    RelayMessage reply;
    // Each step runs only when the one before got a reply. The workbook is not entered among the
    // opened ones, so the link does not close it after a run.
    const bool ok = call_with_retries(client, relay::kCmdOpenWorkbook, {RelayArg::str(path)}, reply) &&
                    call_with_retries(client, relay::kCmdGetRangeNameReferences, {RelayArg::str(path)}, reply) &&
                    range_name_lines(reply, names);
    client.close();
    if (!ok) {
        names.clear();
        show_warning("Error getting workbook names from Excel.");
        return 0;
    }
    return 1;
}

int RelaySheetLink::activate_range(const std::string& path, const std::string& reference)
{
    RelayClient client(endpoint_);
    if (!client.connect()) {
        show_warning("Error: cannot activate Excel cell (Mac)");
        return 0;
    }
    RelayMessage opened;
    if (!call_with_retries(client, relay::kCmdOpenWorkbook, {RelayArg::str(path)}, opened) || opened.args.size() != 1 ||
        opened.args[0].type != relay::kArgByte || !opened.args[0].byte_value) {
        client.close();
        warn_range_failure("activate", reference, path);
        return 0;
    }
    // The relay's own Calc has no windows: the range, with its sheet, is shown in a visible
    // Calc on the program's display. That office's first start (a new profile, a loaded
    // machine) can take longer than an answer of the link usually may.
    client.set_receive_timeout(std::max(endpoint_.timeout_ms, kShowWorkbookWaitMs));
    RelayMessage shown;
    const bool sent = call_with_retries(client, relay::kCmdActivateRange,
                                        {RelayArg::str(path), RelayArg::str(reference), RelayArg::str(options_.display),
                                         RelayArg::str(options_.xauthority)},
                                        shown);
    client.close();
    // The answers are told apart in this order: one true byte is success, a missing display has
    // its own message, then comes the relay's own detail, and the general warning is the last
    // resort.
    if (sent && shown.args.size() == 1 && shown.args[0].type == relay::kArgByte && shown.args[0].byte_value) return 1;
    if (sent && is_error_reply(shown) && shown.args[0].int_value == relay::kErrorNoDisplay) {
        show_warning(kNoDisplayToShowWorkbook);
        return 0;
    }
    if (sent && shown.args.size() > 1 && shown.args[1].type == relay::kArgText && !shown.args[1].text.empty())
        show_warning(shown.args[1].text);
    else
        warn_range_failure("activate", reference, path);
    return 0;
}

int RelaySheetLink::read_range_values(const std::string& path, const std::string& reference, int lenient,
                                      std::vector<double>& numbers, std::vector<std::string>& texts)
{
    const std::size_t bang = reference.find('!');
    // A reference without a sheet gives 0 and no warning, since nothing has been asked yet.
    if (bang == std::string::npos) return 0;
    std::string sheet = reference.substr(0, bang);
    // "'Sheet 1'!A1:B2" gives the sheet "Sheet 1" and the range "A1:B2". The length test keeps a
    // lone apostrophe from being taken for both ends.
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') sheet = sheet.substr(1, sheet.size() - 2);
    const std::string range = reference.substr(bang + 1);
    RelayClient client(endpoint_);
    if (!client.connect()) {
        show_warning("Error requesting range values from Excel (Mac)");
        return 0;
    }
    RelayMessage reply, contents;
    const bool ok = call_with_retries(client, relay::kCmdOpenWorkbook, {RelayArg::str(path)}, reply) &&
                    read_cells(client, relay::kCmdReadRange, path, sheet, range, reply);
    // The relay reads an empty cell as 0 (or an empty text); the cells' contents tell them apart.
    const bool have_contents = ok && !is_error_reply(reply) &&
                               read_cells(client, relay::kCmdReadFormulas, path, sheet, range, contents) &&
                               !is_error_reply(contents) && contents.args.size() == reply.args.size();
    client.close();
    // A workbook that does not open or a reference the spreadsheet refuses (a sheet or cell
    // name that does not exist) is told to the user.
    if (!ok || (is_error_reply(reply) && reply.args[0].int_value != relay::kErrorBusy)) {
        warn_range_failure("access", reference, path);
        return 0;
    }
    const int kind = range_values_of_reply(reply, lenient, numbers, texts);
    // An empty cell is no value: the range gives nothing, or, taking unsupported cells as zero,
    // a 0 among numbers.
    if (kind != 0 && have_contents)
        for (std::size_t k = 0; k < contents.args.size(); ++k) {
            const RelayArg& a = contents.args[k];
            // The formula text decides what is empty. A cell whose formula shows an empty text has
            // the formula here and is not treated as empty.
            if (a.type != relay::kArgText || !a.text.empty()) continue;
            // Without lenient the range 5, empty gives 0 as the answer; with it the values are 5
            // and 0. The lists may already be filled when 0 is returned, so the caller has to go
            // by the answer.
            if (!lenient || kind == 3 || k >= numbers.size()) return 0;
            numbers[k] = 0.0;
        }
    return kind;
}

SheetLinkOptions sheet_link_options_from_profile()
{
    SheetLinkOptions o;
    o.reset_values = profile_get_int("ResetXLValues", 1);
    o.disable_screen_updating = profile_get_int("DisableXLScreenUpdating", 0);
    o.open_read_only = profile_get_int("OpenXLWBReadOnly", 0);
    // A negative pause becomes 0, and a count of tries below 1 becomes 1, so a request goes out at
    // least once whatever the profile says.
    o.ole_sleep_ms = std::max(0, profile_get_int("OLESleep", 1000));
    o.ole_retries = std::max(1, profile_get_int("OLERetries", 30));
    return o;
}

// ---- Installation -----------------------------------------------------------------------------

RelaySheetLink& install_sheet_link(const SheetLinkOptions& options, const WorkspaceHolder& workspaces)
{
    return install_sheet_link(default_relay_endpoint(), options, workspaces);
}

RelaySheetLink& install_sheet_link(RelayEndpoint endpoint, const SheetLinkOptions& options,
                                   const WorkspaceHolder& workspaces)
{
    // Must run before the hooks are set. Otherwise the link's own hook would be stored as the
    // previous one and would call itself without end.
    uninstall_sheet_link();
    owned_link = std::make_unique<RelaySheetLink>(std::move(endpoint), options, &workspaces);
    installed_link = owned_link.get();
    set_sheet_link(installed_link);
    // The error path puts the spreadsheet back silently before the run
    // context is reset.
    previous_clean_up = set_error_hook(ErrorHook::CleanUpRun, [] {
        // The hook that was there before still runs, and it runs first.
        if (previous_clean_up) previous_clean_up();
        // A run an automation client asked for closes the workbooks the link opened for it.
        const bool close = error_state.started_for_automation != 0;
        if (installed_link && installed_link->has_state_to_restore(close))
            installed_link->restore_state(installed_link->options().reset_values != 0, false, close);
    });
    // Every command-program loop reads the linked values afresh.
    command_services.invalidate_sheet_values = [] {
        if (RunContext* const bound = bound_run_context()) sheet_link_invalidate_values(*bound);
    };
    previous_release_spreadsheet = run_context_reset_hooks().release_spreadsheet;
    run_context_reset_hooks().release_spreadsheet = [](RunContext& context) {
        if (previous_release_spreadsheet) previous_release_spreadsheet(context);
        // Channels hold a plain pointer to their run context, so those of a context being reset
        // have to go with it.
        if (installed_link) installed_link->close_all(&context);
    };
    return *installed_link;
}

void uninstall_sheet_link()
{
    // Without an installed link this does nothing, so it can be called twice and before the first
    // install.
    if (!owned_link) return;
    if (installed_link->has_state_to_restore())
        installed_link->restore_state(installed_link->options().reset_values != 0, false);
    // The order matters: the cells and mode are put back while the records and the relay are still
    // there, then the channels are dropped, and the relay is stopped last.
    installed_link->close_all(nullptr);
    installed_link->close_server();
    set_error_hook(ErrorHook::CleanUpRun, previous_clean_up);
    previous_clean_up = nullptr;
    run_context_reset_hooks().release_spreadsheet = previous_release_spreadsheet;
    command_services.invalidate_sheet_values = nullptr;
    previous_release_spreadsheet = nullptr;
    // Another link may have been set since then; it is left in place.
    if (installed_sheet_link() == installed_link) set_sheet_link(nullptr);
    installed_link = nullptr;
    owned_link.reset();
}

// Null while no link is installed. The pointer ends with uninstall_sheet_link, and also with the
// next install, so it should not be kept.
RelaySheetLink* relay_sheet_link() { return installed_link; }

void restore_spreadsheet_after_run(bool close_workbooks)
{
    // The way out of a run that ended normally: failures are shown to the user, unlike on the
    // error path.
    if (installed_link && installed_link->has_state_to_restore(close_workbooks))
        installed_link->restore_state(installed_link->options().reset_values != 0, true, close_workbooks);
}

void sheet_link_invalidate_values(RunContext& context)
{
    CompiledModel* model = context.compiled_model;
    if (!model) return;
    bool any = false;
    for (Symbol* s : model->symbols) {
        if (!s || !(s->value_flags & kValueChannelSymbol)) continue;
        // Done once, before the first symbol is invalidated, and not at all in a model without
        // linked values.
        if (!any) context.ClearSymbolFlags();
        any = true;
        // At least one cell is looked at, even when the symbol's count is 0.
        for (std::int32_t k = 0; k < std::max(1, s->cell_count); ++k) {
            ValueCell* cell = symbol_cell(s, k);
            // Only a cell with code can be computed again, so one without it keeps its value and
            // its valid mark.
            if (cell && cell->code) cell->flags &= ~kCellValid;
        }
        // Values computed from the linked symbol are marked for its whole index range, since a
        // reading may change any element.
        invalidate_dependents(context, s, kAllLow, kAllHigh);
    }
}

bool sheet_link_model_is_linked(const CompiledModel* model)
{
    if (!model) return false;
    return std::any_of(model->symbols.begin(), model->symbols.end(),
                       [](const Symbol* s) { return s && (s->value_flags & kValueChannelSymbol); });
}

// Without an installed link the answer is 0, with no warning and the list left as it was.
int sheet_get_range_names(const std::string& path, std::vector<std::string>& names)
{
    return installed_link ? installed_link->get_range_names(path, names) : 0;
}

bool excel_run_macro(const std::string& name, std::string& error)
{
    if (installed_link) return installed_link->run_macro(name, error);
    error = "No spreadsheet link is installed.";
    return false;
}

int sheet_activate_range(const std::string& path, const std::string& reference)
{
    return installed_link ? installed_link->activate_range(path, reference) : 0;
}

int sheet_read_range_values(const std::string& path, const std::string& reference, int lenient,
                            std::vector<double>& numbers, std::vector<std::string>& texts)
{
    return installed_link ? installed_link->read_range_values(path, reference, lenient, numbers, texts) : 0;
}

}  // namespace jov
