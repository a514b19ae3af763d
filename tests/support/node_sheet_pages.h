// Finding and showing the pages of the node definition sheet in desktop tests.
#pragma once

#include "nodedef/ui/node_data_page.h"
#include "nodedef/ui/node_sheet.h"

namespace jov::fixture {

// The data page of the mode, or null.
inline CNodeData* data_page(CNodeInfoPropertySheet* sheet, int mode) {
    for (int i = 0; i < sheet->PageCount(); ++i)
        if (auto* p = dynamic_cast<CNodeData*>(sheet->Page(i)); p && p->Mode() == mode) return p;
    return nullptr;
}

inline void show_page(CNodeInfoPropertySheet* sheet, fw::PropertyPage* page) {
    for (int i = 0; i < sheet->PageCount(); ++i)
        if (sheet->Page(i) == page) sheet->SetActivePage(i);
}

}  // namespace jov::fixture
