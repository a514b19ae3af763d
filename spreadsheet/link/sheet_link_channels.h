// The spreadsheet link behind the language's SheetLink: the table of open
// channels, their conversations with the spreadsheet relay, linked range
// reads and writes, and the spreadsheet's state around a run (the cells the
// link wrote, the calculation mode, the status bar and screen updating put
// back afterwards).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lang/sheet_link.h"
#include "spreadsheet/link/relay_client.h"

namespace jov {

struct CompiledModel;
class WorkspaceHolder;

inline constexpr int kMaxSheetLinkChannels = 256;

// Channel flags.
inline constexpr std::uint16_t kChannelKept = 0x0001;
inline constexpr std::uint16_t kChannelWindowsLink = 0x0002;
inline constexpr std::uint16_t kChannelSystem = 0x0010;
inline constexpr std::uint16_t kChannelInit = 0x0020;
inline constexpr std::uint16_t kChannelMacLink = 0x0200;

struct SheetLinkChannel {
    std::uint64_t server_handle = 0;
    std::string application;
    std::string topic;
    std::string path;
    std::uint16_t flags = 0;
    RunContext* run_context = nullptr;
    std::int32_t share_count = 0;
    std::int32_t use_count = 0;
    std::unique_ptr<RelayClient> connection;  // none until first needed
};

// Options of the main model that shape a run's link.
struct SheetLinkOptions {
    int reset_values = 1;             // "ResetXLValues": put written cells back
    int disable_screen_updating = 0;  // "DisableXLScreenUpdating"
    int open_read_only = 0;           // "OpenXLWBReadOnly": workbooks the link opens are read-only
    int ole_sleep_ms = 1000;          // "OLESleep"
    int ole_retries = 30;             // "OLERetries"
    // The X display (and its authority file) that Go to Range shows workbooks on, in a visible
    // Calc; empty when the program has no display.
    std::string display;
    std::string xauthority;
};

// Go to Range without a display to show the workbook on.
inline constexpr const char* kNoDisplayToShowWorkbook =
    "The workbook cannot be shown: Jov runs without a display here, and its Calc has no windows.";

// The options from the profile: "ResetXLValues", "DisableXLScreenUpdating",
// "OpenXLWBReadOnly", "OLESleep" and "OLERetries". While a workspace has a main
// model, each open takes the first three from that model instead.
SheetLinkOptions sheet_link_options_from_profile();

// Asks the user for the spreadsheet program's path after it could not be
// started: `path` holds the path that failed and receives the one entered.
// False when the user cancels. Without a prompt (batch mode) the open fails
// with the reason.
using SpreadsheetPathPrompt = std::function<bool(std::string& path)>;
void set_spreadsheet_path_prompt(SpreadsheetPathPrompt prompt);

// The prompt's texts.
inline constexpr const char* kSpreadsheetPathPromptText =
    "Jov could not start Microsoft Excel. Please update the path below.";
inline constexpr const char* kSpreadsheetPathLabel = "Path to Microsoft E&xcel:";

class RelaySheetLink : public SheetLink {
public:
    // `workspaces`: where the program keeps its open workspace, whose folder relative workbook
    // names are taken from and whose main model gives the options of each open (null: none).
    RelaySheetLink(RelayEndpoint endpoint, SheetLinkOptions options, const WorkspaceHolder* workspaces = nullptr);
    ~RelaySheetLink() override;

    std::uint64_t open(int flags, const char* service, const char* topic, const char* workbook,
                       RunContext* owner) override;
    double read(std::uint64_t channel, const char* item, RunContext* link_context, int mode, int row,
                int ignore_unsupported, int string_result) override;
    double execute(std::uint64_t channel, const char* command, RunContext* link_context,
                   int run_flag) override;
    double write_value(std::uint64_t channel, const char* item, RunContext* link_context, double value,
                       int run_flag) override;
    double write_array(std::uint64_t channel, const char* item, RunContext* link_context,
                       Symbol* symbol) override;
    double release_channel(std::uint64_t channel, RunContext* link_context) override;

    // Closes every channel of the run context (null: every channel).
    void close_all(RunContext* context);
    // Puts back what the run changed: the original contents of the cells the
    // link wrote (with restore_values), then the calculation mode, status bar
    // and screen updating; then forgets the ranges. Every range is tried even
    // when an earlier one fails; failures are reported with report_errors.
    // With close_workbooks, the workbooks the link opened are then closed
    // without saving, with their channels ("CloseExcelBooks failed." when one
    // cannot be, with report_errors).
    void restore_state(bool restore_values, bool report_errors, bool close_workbooks = false);
    // True while something of the spreadsheet awaits restore_state (with
    // close_workbooks, also a workbook the link opened).
    bool has_state_to_restore(bool close_workbooks = false) const;
    // Asks a relay this link started to stop (with its spreadsheet program).
    void close_server();

    // ---- Range access for the link dialogs, without a channel ----------
    int get_range_names(const std::string& path, std::vector<std::string>& names);
    int activate_range(const std::string& path, const std::string& reference);
    // 1 numbers, 2 truth values (as -1.0 and 0.0), 3 texts, 0 failure; the
    // lists are sized to the expected cell count by the caller.
    int read_range_values(const std::string& path, const std::string& reference, int lenient,
                          std::vector<double>& numbers, std::vector<std::string>& texts);
    // Runs the spreadsheet macro `name` ("Name", "Module.Name", "Library.Module.Name", each
    // optionally after "workbook!"), retrying while the spreadsheet is busy. False with the
    // reason in `error` when it could not be run.
    bool run_macro(const std::string& name, std::string& error);

    const std::vector<SheetLinkChannel>& channels() const { return channels_; }
    SheetLinkOptions& options() { return options_; }
    bool calc_mode_set() const { return calc_mode_set_; }

private:
    struct RangeRecord;

    int find_channel(std::uint64_t handle, bool must_exist, RunContext* context, int kind);
    int find_by_names(const std::string& app, const std::string& topic, RunContext* context,
                      std::uint16_t flags, int& found);
    [[noreturn]] void raise_link_error(const std::string& message, std::uint64_t handle, const char* item,
                                       const char* command, const std::string& reason = {});
    RelayClient& connection(SheetLinkChannel& channel);
    std::string sheet_of(const SheetLinkChannel& channel) const;
    void adjust_share(std::uint64_t handle, bool raise, int amount);
    void remove_channel(std::size_t index);
    void set_calc_mode(SheetLinkChannel& channel);
    void options_from_main_model();
    // After the relay said the spreadsheet program is not running: starts it,
    // asking for another path while that fails.
    void start_spreadsheet(RelayClient& client, std::string reason);
    bool call_with_retries(RelayClient& client, std::string_view command, std::vector<relay::RelayArg> args,
                           relay::RelayMessage& reply);
    RangeRecord& range_record(SheetLinkChannel& channel, const std::string& item, bool written);
    void save_original(SheetLinkChannel& channel, RangeRecord& record);
    void write_cells(std::uint64_t handle, const char* item, RunContext* link_context,
                     const std::vector<std::uint64_t>& values, int rows, int columns);
    // Closes the channels of the workbooks the link opened and those workbooks; false when
    // one could not be closed.
    bool close_opened_workbooks(RelayClient& client);
    // A ReadExcelRange or ReadExcelFormulas of a whole range: a range larger than one reply
    // is read in pieces and answered as one reply. False on a transport failure.
    bool read_cells(RelayClient& client, std::string_view command, const std::string& path,
                    const std::string& sheet, const std::string& item, relay::RelayMessage& reply);

    RelayEndpoint endpoint_;
    SheetLinkOptions options_;
    const WorkspaceHolder* workspaces_;
    std::vector<SheetLinkChannel> channels_;
    std::vector<std::unique_ptr<RangeRecord>> ranges_;
    RangeRecord* last_read_range_ = nullptr;
    std::string open_application_;
    std::string open_topic_;
    bool opening_ = false;
    bool calc_mode_set_ = false;
    std::int32_t saved_calc_mode_ = 0;
    bool started_relay_ = false;
    // The workbooks the link asked the relay to open since close mode last closed them.
    std::vector<std::string> opened_books_;
    unsigned seed_ = 12345;
};

// The text of a spreadsheet error value ("#DIV/0!", ...).
const char* sheet_error_value_text(std::int32_t code);

// The relay's replies as the link reads them. A ReadExcelRange reply for a linked read: one
// number (with `texts`, one text) per value, 0 (an empty text) where a value is of another
// kind, and the first such value; `refused` when the reply holds no value or an error other
// than a cell's own error value (#NULL! to #N/A).
struct RangeReplyValues {
    bool refused = false;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    int unusable = -1;
};
RangeReplyValues range_reply_values(const relay::RelayMessage& reply, bool texts);
// A ReadExcelRange reply for the dialogs, into `numbers` (and `texts`) of the range's size:
// 2 all truth values (-1 true, 0 false), 1 numbers (with `lenient`, 0 for what is no number
// unless all are texts), 3 texts, 0 nothing usable (an error, another count).
int range_values_of_reply(const relay::RelayMessage& reply, int lenient, std::vector<double>& numbers,
                          std::vector<std::string>& texts);
// The dialogs' lines of a workbook's range names from the relay's answer (six arguments a name):
// name/refers-to/"Value" or "Formula"/cells/rows/columns. A name into another workbook is left
// out. False when the answer is not such a list.
bool range_name_lines(const relay::RelayMessage& reply, std::vector<std::string>& lines);
// True for "R" digits "C" digits and nothing else.
bool is_r1c1_reference(const std::string& text);

// Installs a link to the spreadsheet relay as the language's SheetLink, with
// the endpoint from the profile, and hooks the restoring of the spreadsheet
// into the error path and the closing of channels into run-context resets.
// Returns the link (owned here). uninstall_sheet_link closes every channel,
// stops a relay it started and removes the link again.
// The link acts on the workspace `workspaces` holds open.
RelaySheetLink& install_sheet_link(const SheetLinkOptions& options, const WorkspaceHolder& workspaces);
RelaySheetLink& install_sheet_link(RelayEndpoint endpoint, const SheetLinkOptions& options,
                                   const WorkspaceHolder& workspaces);
void uninstall_sheet_link();
// The installed link, or null.
RelaySheetLink* relay_sheet_link();
// After a run: puts the spreadsheet back (see restore_state); with
// close_workbooks (runs an automation client asked for) also closes the
// workbooks the link opened.
void restore_spreadsheet_after_run(bool close_workbooks = false);

// Marks the linked values of the run context's model as not evaluated: the
// channels' driver groups and metric triggers and everything computed from
// them, so that the next evaluation writes every driver and reads every
// metric again. Runs before every run and every command-program loop.
void sheet_link_invalidate_values(RunContext& context);

// True when a compiled model reads or writes spreadsheet cells. Such a model
// is compiled again before every run, so that its drivers are written and
// its metrics read from the workbook as it is now, not as an earlier run
// left them in the model.
bool sheet_link_model_is_linked(const CompiledModel* model);

// The link dialogs' operations on a workbook, without a channel, through the
// installed link; without one they fail (0).
int sheet_get_range_names(const std::string& path, std::vector<std::string>& names);
int sheet_activate_range(const std::string& path, const std::string& reference);
int sheet_read_range_values(const std::string& path, const std::string& reference, int lenient,
                            std::vector<double>& numbers, std::vector<std::string>& texts);
// The installed link's run_macro; false ("No spreadsheet link is installed.") without one.
bool excel_run_macro(const std::string& name, std::string& error);

}  // namespace jov
