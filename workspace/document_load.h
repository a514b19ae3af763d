// A document whose load failed after it told the user why throws DocumentNotLoaded from its
// Serialize: the workspace reader drops the document and reads the rest of the file.
#pragma once

namespace jov {

struct DocumentNotLoaded {};

}  // namespace jov
