// The workspace-file block of recorded endpoints (block type 30): one block for each model,
// then each program, whose first run context holds a complete endpoint set. The directory
// entry carries the recording time and the key of the document; the block is the endpoint
// database's binary form. GUI thread only.
#pragma once

#include <vector>

namespace jov {

class CJovDoc;
class CJovInputDoc;

// The documents whose endpoints are written, in the order of their blocks.
std::vector<CJovInputDoc*> documents_with_endpoints(const CJovDoc& workspace);

// Registers block type 30 with the workspace registry.
void register_endpoint_block();

}  // namespace jov
