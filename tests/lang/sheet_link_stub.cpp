/*
 * Each call is appended to one shared log in the order made and answered with a result the test
 * set beforehand, with no check that the channel was ever opened.
 */
#include "tests/lang/sheet_link_stub.h"

namespace jov {

std::uint64_t StubSheetLink::open(int flags, const char* service, const char* topic,
                                  const char* /*workbook*/, RunContext* /*owner*/) {
    calls.push_back({"open", next_channel, service, topic, flags, 0.0});
    // The number is not advanced, so two opens return the same channel unless the test changes it
    // between them.
    return next_channel;
}

double StubSheetLink::read(std::uint64_t channel, const char* item, RunContext*, int mode, int, int,
                           int) {
    // The expected shape is not a parameter, so it is copied here, while the caller's setting
    // still holds.
    calls.push_back({"read", channel, item, "", mode, 0.0, sheet_link_expected_shape.rows,
                     sheet_link_expected_shape.columns});
    return read_result;
}

double StubSheetLink::execute(std::uint64_t channel, const char* command, RunContext*,
                              int run_flag) {
    calls.push_back({"execute", channel, command, "", run_flag, 0.0});
    return execute_result;
}

double StubSheetLink::write_value(std::uint64_t channel, const char* item, RunContext*,
                                  double value, int run_flag) {
    calls.push_back({"write_value", channel, item, "", run_flag, value});
    return write_result;
}

double StubSheetLink::write_array(std::uint64_t channel, const char* item, RunContext*, Symbol*) {
    // The symbol is not logged, so a test sees only the channel and item.
    calls.push_back({"write_array", channel, item, "", 0, 0.0});
    return write_result;
}

double StubSheetLink::release_channel(std::uint64_t channel, RunContext*) {
    calls.push_back({"release", channel, "", "", 0, 0.0});
    return release_result;
}

}  // namespace jov
