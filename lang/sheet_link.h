// The spreadsheet link as the compiler and the engine see it.
//
// The link layer proper (conversations with the spreadsheet program, the
// channel table) sits above the compiler; it installs its implementation of
// SheetLink here at start-up. A channel is a 64-bit handle made by open; the
// link context is the RunContext whose link-channel table owns the channels.
//
// With no link installed every operation raises "Excel server did not
// respond.", the link's own message for a spreadsheet it cannot reach.
#pragma once

#include <cstdint>

namespace jov {

struct RunContext;
struct Symbol;

class SheetLink {
public:
    virtual ~SheetLink() = default;

    // Opens (or reuses) the conversation with `service` on `topic`; flags 2
    // for the spreadsheet program's own conversation, else 0.
    virtual std::uint64_t open(int flags, const char* service, const char* topic,
                               const char* workbook, RunContext* owner) = 0;
    // Reads a linked cell or range. mode 1 for a read whose result is used at
    // once, 2 for a multiple read; row -1 for a single value.
    virtual double read(std::uint64_t channel, const char* item, RunContext* link_context, int mode,
                        int row, int ignore_unsupported, int string_result) = 0;
    // Executes a spreadsheet command; run_flag 0 at compile time, 1 in a run.
    virtual double execute(std::uint64_t channel, const char* command, RunContext* link_context,
                           int run_flag) = 0;
    // Writes one value to a linked cell; run_flag 0 at compile time, 1 in a run.
    virtual double write_value(std::uint64_t channel, const char* item, RunContext* link_context,
                               double value, int run_flag) = 0;
    // Writes a whole array or series to a linked range.
    virtual double write_array(std::uint64_t channel, const char* item, RunContext* link_context,
                               Symbol* symbol) = 0;
    // Drops one use of a channel, ending the conversation at its last use.
    virtual double release_channel(std::uint64_t channel, RunContext* link_context) = 0;
};

// The shape a compile-time read of a linked array or series expects, set by
// the compiler around that read: rows x columns, or -n rows for n cells in
// one row or one column. Rows 0: no shape is expected. A range of another
// shape fails the read with "Excel range and Jov node have different
// dimensions".
struct SheetLinkExpectedShape {
    int rows = 0;
    int columns = 0;
};
extern thread_local SheetLinkExpectedShape sheet_link_expected_shape;

// Installs the link (null: none) and returns the one installed before. The
// link is not owned.
SheetLink* set_sheet_link(SheetLink* link);
SheetLink* installed_sheet_link();

// The operations, forwarded to the installed link.
std::uint64_t sheet_link_open(int flags, const char* service, const char* topic,
                              const char* workbook, RunContext* owner);
double sheet_link_read(std::uint64_t channel, const char* item, RunContext* link_context, int mode,
                       int row, int ignore_unsupported, int string_result, int reserved);
double sheet_link_execute(std::uint64_t channel, const char* command, RunContext* link_context,
                          int run_flag);
double sheet_link_write_value(std::uint64_t channel, const char* item, RunContext* link_context,
                              double value, int run_flag);
double sheet_link_write_array(std::uint64_t channel, const char* item, RunContext* link_context,
                              Symbol* symbol);
double sheet_link_release_channel(std::uint64_t channel, RunContext* link_context);

}  // namespace jov
