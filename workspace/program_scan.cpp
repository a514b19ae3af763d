// The program scan: what the project tree, the ribbon and run preparation ask of a program
// without compiling it (event count, objective and attribute counts, whether it has a sequence
// statement and needs simulation). The scan reads the text line by line with a scanner of its
// own; a current compile answers instead, and the results are kept until the text changes.
//
// The scan uses the program-wide scanner state (source, include depth, comment mark) and so
// must not run while a compile reads its source; it restores what it changes.
#include <cstring>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/host_interface.h"
#include "core/util.h"
#include "lang/program.h"
#include "lang/scanner.h"
#include "lang/text_scan.h"
#include "lang/sequence.h"
#include "lang/words.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

// The sequence header: "(" then the attribute item, "," and the braced objective list.
void scan_sequence_header(Scanner& s, CEditTextDoc::ScanResults& r) {
    if (scan_next_token(s) != kOpLParen) return;
    const int item = scan_next_token(s);
    if (item == kOpComma) return;
    if (item == kTokenName && s.current.view() == "attributes" && scan_peek_token(s) == kOpAssign) {
        scan_next_token(s);
        scan_next_token(s);
        r.attribute_count = scan_token_integer(s);
    } else if (item == kTokenNumber) {
        r.attribute_count = scan_token_integer(s);
    }
    if (scan_next_token(s) != kOpComma) return;
    if (scan_next_token(s) != kOpLBrace) return;
    int depth = 0;
    for (int t = scan_next_token(s); t != kOpRBrace && t != kTokenEnd; t = scan_next_token(s)) {
        if (t == kOpComma && depth == 0)
            ++r.objective_count;
        else if (t == kOpLParen)
            ++depth;
        else if (t == kOpRParen && --depth < 0) {
            r.objective_count = 1;
            return;
        }
    }
    if (depth != 0) r.objective_count = 1;
}

// Reads the tokens of one line into the results. Returns true at the sequence statement,
// which ends the scan.
bool scan_line(Scanner& s, std::string_view line, CEditTextDoc::ScanResults& r) {
    scan_reset(s);
    scan_set_text(s, line);
    while (scan_peek_token(s) != kTokenEnd) {
        switch (scan_next_token(s)) {
        case kKwChance:
            ++r.event_count;
            if (r.requires_simulation) break;
            while (scan_peek_token(s) != kOpDot && scan_peek_token(s) != kTokenEnd)
                scan_next_token(s);
            if (scan_next_token(s) == kOpDot && scan_next_token(s) == kOpLBrace &&
                scan_next_token(s) == kTokenNumber && scan_token_number(s) == 1.0)
                r.requires_simulation = 1;
            break;
        case kKwDecision:
            ++r.event_count;
            break;
        case kKwSequence:
            r.has_sequence = 1;
            scan_sequence_header(s, r);
            return true;
        default:
            break;
        }
    }
    return false;
}

int count_events(const CompiledModel& model) {
    int n = 0;
    for (const Event* e = model.event_list; e; e = e->next) ++n;
    return n;
}

}  // namespace

void CEditTextDoc::ScanProgram() {
    // A compile of the current text answers for it, also when it falls in the second of the
    // last scan; an edit clears both times, so results of the same second never go stale.
    const bool compiled = compiled_time != 0 && compiled_time >= change_time;
    const bool new_compile = compiled && scan.compile_time != compiled_time;
    if (scan.scan_time != 0 && scan.scan_time >= change_time && !new_compile) return;
    const auto now = static_cast<std::int32_t>(current_time());
    if (compiled) {
        SequenceFields& fields = sequence_fields(compiled_model);
        scan.requires_simulation = compiled_model.settings.requires_monte_carlo != 0;
        scan.has_sequence = compiled_model.main_sequence != nullptr;
        scan.event_count = count_events(compiled_model);
        scan.objective_count = fields.objective_count;
        scan.attribute_count = fields.attribute_count;
        scan.scan_time = now;
        scan.compile_time = compiled_time;
        return;
    }

    host().show_status_text("Scanning program ...");
    ScanResults r;
    r.attribute_count = 1;
    r.objective_count = 1;
    r.event_count = 0;
    {
        Scanner scanner;
        ScanGuard guard(scanner);
        EditTextPrint reader(editor);
        std::string buffer(static_cast<std::size_t>(kMaxLineColumns), '\0');
        bool comment_open = false;
        for (std::int32_t i = 0; i < editor.line_count; ++i) {
            try {
                const int length = reader.GetLine(buffer.data());
                if (length < 0) break;
                std::string line(buffer.data(), static_cast<std::size_t>(length));
                if (!cut_comments(line, comment_open) || line.empty()) continue;
                if (scan_line(scanner, line, r)) break;
            } catch (const JovError&) {
                // The line that raised is left; the scan goes on with the next one.
            }
        }
    }
    r.scan_time = now;
    scan = r;
    host().show_status_text("");
}

bool CEditTextDoc::RequiresSimulation() {
    ScanProgram();
    return scan.requires_simulation != 0;
}

bool CEditTextDoc::HasSequence() {
    ScanProgram();
    return scan.has_sequence != 0;
}

int CEditTextDoc::CountEvents() {
    ScanProgram();
    return scan.event_count;
}

int CEditTextDoc::CountObjectives() {
    ScanProgram();
    return scan.objective_count;
}

int CEditTextDoc::GetAttributeCount() {
    ScanProgram();
    return scan.attribute_count;
}

}  // namespace jov
