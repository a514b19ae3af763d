// An in-memory spreadsheet link for tests: records every call and answers
// with values the test sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lang/sheet_link.h"

namespace jov {

class StubSheetLink : public SheetLink {
public:
    struct Call {
        std::string
            operation;  // "open", "read", "execute", "write_value", "write_array", "release"
        std::uint64_t channel = 0;
        std::string text;    // item, command, or service for open
        std::string topic;   // open only
        int flags = 0;       // open flags; read mode; run flag
        double value = 0.0;  // written value
        int expected_rows = 0;     // read only: the shape expected around the read
        int expected_columns = 0;
    };

    std::uint64_t next_channel = 0x00ABCDEF12345678ull;
    double read_result = 0.0;
    double execute_result = 0.0;
    double write_result = 0.0;
    double release_result = 0.0;
    std::vector<Call> calls;

    std::uint64_t open(int flags, const char* service, const char* topic, const char* workbook,
                       RunContext* owner) override;
    double read(std::uint64_t channel, const char* item, RunContext* link_context, int mode,
                int row, int ignore_unsupported, int string_result) override;
    double execute(std::uint64_t channel, const char* command, RunContext* link_context,
                   int run_flag) override;
    double write_value(std::uint64_t channel, const char* item, RunContext* link_context,
                       double value, int run_flag) override;
    double write_array(std::uint64_t channel, const char* item, RunContext* link_context,
                       Symbol* symbol) override;
    double release_channel(std::uint64_t channel, RunContext* link_context) override;
};

}  // namespace jov
