// The programs of the endpoint grid tests: the run parts installed, a driver program compiled
// into its first run context, whose database reads an endpoint file. Kept apart from the grid
// headers, whose cell flags share names with the compiler's.
#pragma once

#include <string>
#include <vector>

namespace jov {

class CEditTextDoc;
class CJovDoc;

namespace fixture {

// The compiler, the evaluator and the run's services, installed once.
void install_endpoint_program_parts();

// A driver program titled "Deal" (a program with a sequence) in `workspace`, made its main model: the declarations of
// events A {lo, hi} and B {x, y, z} and of a value V, then `sequence`; compiled into its first
// run context, whose database then reads `lines` (written to `path`) as an endpoint file with
// probabilities. Test failures are reported when the compile or the read fails.
CEditTextDoc& endpoint_program(CJovDoc& workspace, const std::string& sequence,
                               const std::vector<std::string>& lines, const std::string& path);

}  // namespace fixture
}  // namespace jov
