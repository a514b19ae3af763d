/*
 * Forwards each spreadsheet operation to whichever link is installed at the moment of the call,
 * passing arguments and result through unchanged. The link must therefore be installed before the
 * first operation; until then each one raises an error.
 */
#include "lang/sheet_link.h"

#include "core/errors.h"

namespace jov {

thread_local SheetLinkExpectedShape sheet_link_expected_shape;

namespace {

// One pointer shared by all threads, unlike the expected shape above, which each thread has for
// itself.
SheetLink* the_sheet_link = nullptr;

SheetLink& link_or_raise() {
    // The raise does not return, so the dereference below is reached only with a link installed.
    if (!the_sheet_link) raise_error_text("Excel server did not respond.");
    return *the_sheet_link;
}

}  // namespace

// Handing the returned pointer back in a later call restores the earlier link, or none if it was
// null.
SheetLink* set_sheet_link(SheetLink* link) {
    SheetLink* before = the_sheet_link;
    the_sheet_link = link;
    return before;
}

SheetLink* installed_sheet_link() { return the_sheet_link; }

std::uint64_t sheet_link_open(int flags, const char* service, const char* topic,
                              const char* workbook, RunContext* owner) {
    return link_or_raise().open(flags, service, topic, workbook, owner);
}

// The last argument is dropped here: the link's own read takes seven.
double sheet_link_read(std::uint64_t channel, const char* item, RunContext* link_context, int mode,
                       int row, int ignore_unsupported, int string_result, int /*reserved*/) {
    return link_or_raise().read(channel, item, link_context, mode, row, ignore_unsupported,
                                string_result);
}

double sheet_link_execute(std::uint64_t channel, const char* command, RunContext* link_context,
                          int run_flag) {
    return link_or_raise().execute(channel, command, link_context, run_flag);
}

double sheet_link_write_value(std::uint64_t channel, const char* item, RunContext* link_context,
                              double value, int run_flag) {
    return link_or_raise().write_value(channel, item, link_context, value, run_flag);
}

double sheet_link_write_array(std::uint64_t channel, const char* item, RunContext* link_context,
                              Symbol* symbol) {
    return link_or_raise().write_array(channel, item, link_context, symbol);
}

// The channel goes to the link installed now, even if another one opened it.
double sheet_link_release_channel(std::uint64_t channel, RunContext* link_context) {
    return link_or_raise().release_channel(channel, link_context);
}

}  // namespace jov
