// The stored block of a program or command program: the input document's part, the text with
// every line ended by CR LF, then form feed, CR, LF.
#include <string_view>

#include "core/errors.h"
#include "workspace/workspace.h"
#include "workspace/workspace_file.h"

namespace jov {

namespace {

constexpr std::uint32_t kProgramValues = 1;
constexpr char kBlockEnd[] = "\f\r\n";

}  // namespace

void CEditTextDoc::SerializeStore(Archive& ar) {
    CJovInputDoc::SerializeStore(ar);
    ar.WriteU32(kProgramValues);
    ar.WriteU32(static_cast<std::uint32_t>(origin));
}

void CEditTextDoc::SerializeLoad(Archive& ar) {
    CJovInputDoc::SerializeLoad(ar);
    if (ar.format_version() < 3) return;
    const std::uint32_t n = ar.ReadU32();
    if (n > ar.remaining() / 4) throw ArchiveError(ArchiveError::Kind::EndOfFile, "short block");
    if (n >= 1) origin = ar.ReadI32();
    if (n > 1) ar.Skip(4ull * (n - 1));
}

void CEditTextDoc::Serialize(Archive& ar) {
    if (ar.IsStoring()) {
        if (ar.format_version() >= 3) CJovSubDoc::Serialize(ar);
        const std::string& text = Text();
        ar.Write(text.data(), text.size());
        if (!text.empty() && text.back() != '\n') ar.Write("\r\n", 2);
        ar.Write(kBlockEnd, 3);
        return;
    }
    if (ar.format_version() >= 3) CJovSubDoc::Serialize(ar);
    if (workspace && workspace->currentEntry)
        SetEntryFlags(workspace->currentEntry->flags & ~kEntryWindowBits);
    // The rest of the block is the text and its closing form feed. Only that last form feed
    // ends the text, so that form feeds inside the text survive a reload. SetText takes the
    // text with that one form feed still on it and removes exactly that one.
    const auto block = ar.ReadView(ar.remaining());
    std::string_view text(reinterpret_cast<const char*>(block.data()), block.size());
    const std::size_t end = text.rfind('\f');
    if (end != std::string_view::npos)
        text = text.substr(0, end + 1);
    else if (!text.empty())
        text.remove_suffix(1);  // no form feed: the block's last byte ends the text
    SetText(text);
}

}  // namespace jov
