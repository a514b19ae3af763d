// Reads arbitrary bytes as an appearance document and as a palette file. The read must succeed
// or be refused (never a crash or a read outside the bytes); a refused document leaves the
// model as it was. A document that reads is stored and read again: the second model stores
// the same text as the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "charts/appearance/appearance.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace jov;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)read_palette_document(bytes);
    CJovWorkspaceAppearance model;
    const std::string before = model.SaveDocument();
    if (!model.LoadDocument(bytes)) {
        if (model.SaveDocument() != before) std::abort();
        return 0;
    }
    const std::string first = model.SaveDocument();
    CJovWorkspaceAppearance again;
    if (!again.LoadDocument(first)) std::abort();
    if (again.SaveDocument() != first) std::abort();
    return 0;
}
