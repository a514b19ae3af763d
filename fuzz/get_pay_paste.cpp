// Pastes arbitrary clipboard text as a get/pay onto two branches of a small tree (a chance
// node of three states split into its branches). The paste must take the text apart as the
// clipboard form says, never read outside it: a '|' after the first character makes the rest a
// pay, anything else is a get of the whole text. Both branches then hold the same expression,
// and copying one of them back gives the clipboard form it was pasted from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/records.h"

namespace {

using namespace jov;

class Clipboard : public TextClipboard {
public:
    std::string text;
    bool holds = false;
    bool has_text() override { return holds; }
    bool open() override { return true; }
    bool empty() override {
        holds = false;
        text.clear();
        return true;
    }
    bool set_text(const std::string& t) override {
        text = t;
        holds = true;
        return true;
    }
    bool get_text(std::string& t) override {
        if (!holds) return false;
        t = text;
        return true;
    }
    void close() override {}
};

// The text a C string slot holds ("" for none).
std::string held(const char* slot) { return slot ? std::string(slot) : std::string(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    error_state.batch_mode = 1;
    error_state.log_mode = 0;
    if (size > 0x10000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);

    CDrawDoc doc;
    ModelNode* demand = doc.AddNode(kChanceNode, "Demand");
    demand->SetStateNames({"Low", "Nominal", "High"}, doc.pool);
    doc.GenerateDefaultTree(false);
    if (!doc.tree_first) std::abort();
    doc.CopyBranchesToNode(doc.tree_first, 1, 1, 0, nullptr);
    TreeNode* first = doc.tree_first->first_child;
    TreeNode* second = first ? first->next_sibling : nullptr;
    if (!second) std::abort();
    doc.ClearSelection();
    doc.edit_flags |= kEditMultiSelect;
    doc.Select(kSelTreeBranch, first, false);
    doc.Select(kSelTreeBranch, second, false);

    Clipboard clipboard;
    clipboard.set_text(text);
    try {
        doc.PasteGetPay(clipboard);
    } catch (const JovError&) {
        return 0;
    }
    if (text.empty()) {
        if (first->get_pay || second->get_pay) std::abort();
        return 0;
    }
    // The clipboard form, taken apart here on its own.
    const std::size_t bar = text.find('|');
    const bool pay = bar != std::string::npos && bar >= 1;
    const std::string expression = pay ? text.substr(bar + 1) : text;
    // The branch keeps the expression as a C string: up to its first zero byte.
    const std::string kept = expression.substr(0, std::strlen(expression.c_str()));
    for (const TreeNode* b : {first, second}) {
        if (held(b->get_pay) != kept) std::abort();
        if (((b->flags & kTreePay) != 0) != pay) std::abort();
    }
    if (kept.empty()) return 0;
    doc.last_tree_branch = first;
    Clipboard out;
    doc.CopyGetPayToClipboard(out);
    if (out.text != (pay ? "PAY|" + kept : kept)) std::abort();
    return 0;
}
