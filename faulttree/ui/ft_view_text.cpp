/*
 * Turns the nodes of a fault tree into text for the hover tip and the session log, and searches
 * those nodes and the tree's text blocks. Data texts may carry control bytes, 0x01 around the
 * displayed part and 0x02 as a lead or a separator, which the tip and the report take apart before
 * showing them. A search folds its text once in ft_find_next, walks nodes before text blocks in
 * find_from, and leaves the match in the one FtFindState. That state holds raw pointers from which
 * the next search goes on, so the match must still exist by then.
 */
#include "faulttree/ui/ft_view_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace jov::ft {

namespace {

const char* kind_name(std::int32_t kind) {
    switch (kind) {
    case kOrGate: return "OR gate";
    case kAndGate: return "AND gate";
    case kBinaryEvent: return "Binary Event";
    case kValueNode: return "Value";
    default: return "Module";
    }
}

bool has_text(const FaultTreeInterval* e) { return e && e->data && e->data[0]; }

// The end of an entry's period: the next entry's start minus one, or its own end.
std::int32_t entry_end(const FaultTreeInterval* e) { return e->next ? e->next->from - 1 : e->to; }

// A value text with its experts' pieces, as the report writes it.
void value_text(std::string& out, const char* text) {
    // Without a second 0x01 the text is written whole. Otherwise each piece after the displayed
    // part ends at the next 0x01 and loses its last character: 0x01 "0.2" 0x01 "A" 0x02 "0.3" 0x02
    // 0x01 gives "0.2 (Multiple experts)" and then the line "A,0.3". Text after the last 0x01 is
    // not written.
    if (text[0] == '\x01' && std::strchr(text + 1, '\x01')) {
        const char* end = std::strchr(text + 1, '\x01');
        out.append(text + 1, end);
        out += " (Multiple experts)\r\n";
        const char* at = end;
        while (const char* next = std::strchr(at + 1, '\x01')) {
            std::string piece(at + 1, next);
            if (!piece.empty()) piece.pop_back();
            for (char& c : piece)
                if (c == '\x02') c = ',';
            out += "\t\t\t" + piece + "\r\n";
            at = next;
        }
        return;
    }
    out += text;
    out += "\r\n";
}

void slot_values(std::string& out, const FaultTreeNode& n, int slot) {
    static const char* const labels[kSlotCount] = {"\tProbability Value: ", "\tTrue Cost Value: ", "\tFalse Cost Value: "};
    const FaultTreeInterval* first = n.slotHead[slot];
    if (!first) return;
    // Shifting by the slot number gives that slot's series flag, so the flags must stay adjacent
    // bits in the order of the labels. With the flag set, entries without text are listed too;
    // otherwise only the first entry counts, and only if it has text.
    if (n.flags & (kNodeSeriesProbability << slot)) {
        out += labels[slot];
        out += "\r\n";
        for (const FaultTreeInterval* e = first; e; e = e->next) {
            char head[64];
            // For entries starting at 1 and 5 the first reads "from 1 to 4"; the last one uses its
            // own end.
            std::snprintf(head, sizeof head, "\t\tfrom %i to %i: ", e->from, entry_end(e));
            out += head;
            if (has_text(e))
                value_text(out, e->data);
            else
                out += e->connHead ? "(defined via connections)\r\n" : "(undefined)\r\n";
        }
    } else if (has_text(first)) {
        out += labels[slot];
        value_text(out, first->data);
    }
}

void multiline(std::string& out, const char* text) {
    const char* at = text;
    while (*at) {
        const char* end = at;
        while (*end && *end != '\r' && *end != '\n') ++end;
        out += "\t\t";
        out.append(at, end);
        // CR LF counts as one break, and a lone CR or LF is copied as it is. A last line without a
        // break gets CR LF, while a text ending in a break gets no extra empty line.
        if (*end == '\r' && end[1] == '\n') {
            out += "\r\n";
            at = end + 2;
        } else if (*end) {
            out += *end;
            at = end + 1;
        } else {
            out += "\r\n";
            at = end;
        }
    }
}

// The name of the single named source of an entry's connections, for an entry without text.
std::string source_name(const FaultTreeInterval* e) {
    // Equal head and tail mean exactly one connection; with several, no single name could stand
    // for the value.
    if (!e || !e->connHead || e->connHead != e->connTail) return {};
    const FaultTreeNode* s = e->connHead->source;
    if (s->kind == kModuleNode) return {};
    if (s->HasShortName()) return s->shortName;
    return s->longName ? s->longName : "";
}

}  // namespace

// The result points into the given text and is valid only as long as that text is. Null gives an
// empty view.
std::string_view get_data_display_text(const char* text) {
    if (!text) return {};
    if (text[0] == '\x01') {
        if (const char* end = std::strchr(text + 1, '\x01')) return std::string_view(text + 1, end - text - 1);
    } else if (text[0] == '\x02') {
        return std::string_view(text + 1);
    }
    return std::string_view(text);
}

std::string ft_node_tip(const CFaultTreeDoc& doc, const FaultTreeNode& h) {
    // For a reference the texts come from the source of its first incoming connection, while the
    // outgoing connections looked at below are still those of the hovered node itself.
    const FaultTreeNode& b = (h.IsReference() && h.inHead) ? *h.inHead->source : h;
    const FaultTreeConnection* out = h.outHead;
    const bool into_module = out && !(out->flags & kConnReference) && out->dest->kind == kModuleNode;
    const bool has_refs = h.outTail && (h.outTail->flags & kConnReference);
    const bool nothing = !(h.flags & kNodeSeries) && b.kind != kModuleNode && !b.longName &&
                         !has_text(b.slotHead[0]) && !b.comment && !h.IsReference() && !has_refs && !into_module;
    if (nothing) return {};
    std::string tip;
    auto line = [&](const std::string& text) {
        if (!tip.empty()) tip += '\n';
        tip += text;
    };
    if (into_module) line("->" + ft_append_input_link_text(out->inputLinkHead));
    if (b.longName) line(b.longName);
    if (b.kind == kModuleNode) {
        const CFaultTreeDoc* inner = b.moduleLink ? b.moduleLink->target : nullptr;
        line("<-" + (inner ? inner->title : std::string()));
    }
    if (b.IsEvent()) {
        std::string values;
        std::string carried;
        const FaultTreeInterval* t = b.slotHead[1];
        const FaultTreeInterval* f = b.slotHead[2];
        for (const FaultTreeInterval* p = b.slotHead[0]; p; p = p->next) {
            std::string one;
            // The period is shown only if the tree has intervals and the node is marked as a
            // series; otherwise the values stand alone.
            if (doc.m_intervalHead && (b.flags & kNodeSeries)) {
                char head[64];
                std::snprintf(head, sizeof head, "Interval (%d - %d): ", p->from, entry_end(p));
                one += head;
            }
            std::string prob = has_text(p) ? std::string(get_data_display_text(p->data)) : std::string();
            if (prob.empty()) {
                if (p == b.slotHead[0]) carried = source_name(p);
                prob = carried;
            }
            const std::string tc = has_text(t) ? std::string(get_data_display_text(t->data)) : std::string();
            const std::string fc = has_text(f) ? std::string(get_data_display_text(f->data)) : std::string();
            // With all three values the line reads "0.1 (prob), 5 (true), 7 (false)"; a
            // probability on its own stays bare, as "0.1".
            one += prob + (!prob.empty() && !tc.empty() ? " (prob), " : "");
            if (!tc.empty()) one += tc + (!fc.empty() ? " (true), " : " (true)");
            if (!fc.empty()) one += fc + " (false)";
            values += one + "\n";
            // Cost entries are paired with probability entries by position, not by period. When a
            // cost list is shorter, its pointer stays null and the remaining lines leave that cost
            // out.
            t = t ? t->next : nullptr;
            f = f ? f->next : nullptr;
        }
        // One entry with neither heading nor values leaves just a line break, which would put an
        // empty line into the tip. In other cases the last break goes, because line() sets its
        // own.
        if (values != "\n" && !values.empty()) {
            values.pop_back();
            line(values);
        }
    }
    if (b.comment) line(b.comment);
    return tip;
}

std::string ft_node_information(const CFaultTreeDoc& doc) {
    std::string out = "\r\nNode Information for Fault Tree: " + doc.title + "\r\n";
    for (const FaultTreeNode* n = doc.m_nodeHead; n; n = n->next) {
        bool slots = false;
        // This is the test slot_values makes, so a node is listed for its values exactly when
        // slot_values has something to write.
        for (int s = 0; s < kSlotCount; ++s)
            if (n->slotHead[s] && ((n->flags & (kNodeSeriesProbability << s)) || has_text(n->slotHead[s]))) slots = true;
        if (!n->annotation && !n->comment && !slots) continue;
        std::string name;
        if (n->HasShortName()) {
            name = n->shortName;
            if (n->longName) name += std::string("(") + n->longName + ")";
        } else {
            name = n->longName ? n->longName : "(Unnamed)";
        }
        out += "\r\n" + name;
        // The heading is filled to 80 columns: a name of 10 characters gets a space and 69 dashes,
        // one of 79 or more gets none.
        if (name.size() < 79) out += " " + std::string(79 - name.size(), '-');
        out += "\r\n\tType: ";
        out += kind_name(n->kind);
        out += "\r\n";
        for (int s = 0; s < kSlotCount; ++s) slot_values(out, *n, s);
        if (n->annotation) {
            out += "\tAnnotation:\r\n";
            multiline(out, n->annotation);
        }
        if (n->comment) {
            out += "\tComment:\r\n";
            multiline(out, n->comment);
        }
    }
    return out;
}

FtFindState& ft_find_state() {
    static FtFindState state;
    return state;
}

namespace {

std::string folded(std::string text, bool match_case) {
    // Folding goes byte by byte; the unsigned char parameter matters because tolower is undefined
    // for negative values other than EOF.
    if (!match_case)
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only the item is folded here, so the caller must pass text already folded the same way; "Pump"
// would otherwise miss "pump" when case is ignored. An empty text matches any item that is not
// null.
bool matches(const char* item, const std::string& text, bool match_case) {
    return item && folded(item, match_case).find(text) != std::string::npos;
}

bool node_matches(const FaultTreeNode* n, const std::string& text, std::uint32_t flags) {
    const bool mc = (flags & kFindMatchCase) != 0;
    if ((flags & kFindShortNames) && n->HasShortName() && matches(n->shortName, text, mc)) return true;
    if ((flags & kFindLongNames) && matches(n->longName, text, mc)) return true;
    if ((flags & kFindComments) && matches(n->comment, text, mc)) return true;
    if ((flags & kFindAnnotations) && matches(n->annotation, text, mc)) return true;
    // The raw data of every entry is searched, so a hit may lie in the experts' part that the tip
    // does not show.
    if (flags & kFindValues)
        for (int s = kSlotCount - 1; s >= 0; --s)
            for (const FaultTreeInterval* e = n->slotHead[s]; e; e = e->next)
                if (matches(e->data, text, mc)) return true;
    return false;
}

bool find_from(CFaultTreeDoc& doc, FaultTreeNode* node, FaultTreeTextBlock* block, const std::string& text,
               std::uint32_t flags) {
    FtFindState& state = ft_find_state();
    // 0x1F joins the five flags that concern nodes; with none of them set the node walk is
    // skipped.
    if (flags & 0x1F)
        for (FaultTreeNode* n = node; n; n = n->next)
            if (node_matches(n, text, flags)) {
                state.doc = &doc;
                state.node = n;
                state.textBlock = nullptr;
                return true;
            }
    // Text blocks get their turn only after no node matched. Hidden and empty blocks are passed
    // over, so a match is one with visible text.
    if (flags & kFindTextBlocks)
        for (FaultTreeTextBlock* t = block; t; t = t->next)
            if (!(t->flags & kTextHidden) && t->text && t->text[0] && matches(t->text, text, flags & kFindMatchCase)) {
                state.doc = &doc;
                state.node = nullptr;
                state.textBlock = t;
                return true;
            }
    return false;
}

}  // namespace

bool ft_find_next(CFaultTreeDoc& doc, const std::string& raw, std::uint32_t flags) {
    FtFindState& state = ft_find_state();
    const std::string text = folded(raw, (flags & kFindMatchCase) != 0);
    const bool continuing = state.doc == &doc;
    FaultTreeNode* after_node = continuing && state.node ? state.node->next : nullptr;
    FaultTreeTextBlock* after_block = continuing && state.textBlock ? state.textBlock->next : nullptr;
    bool found;
    // After a node match the later nodes and all text blocks are still to come. After a text block
    // match the nodes are already done, so null is passed for them.
    if (!continuing)
        found = find_from(doc, doc.m_nodeHead, doc.m_textHead, text, flags);
    else if (state.node)
        found = find_from(doc, after_node, doc.m_textHead, text, flags);
    else
        found = find_from(doc, nullptr, after_block, text, flags);
    if (found) return true;
    // The old match is cleared first, so a search that fails leaves none behind and the next one
    // starts at the top. The second pass covers the current match too, which is how a sole match
    // is found again. A search that began at the top has already seen everything and needs no
    // second pass.
    state.doc = nullptr;
    state.node = nullptr;
    state.textBlock = nullptr;
    if (continuing) return find_from(doc, doc.m_nodeHead, doc.m_textHead, text, flags);
    return false;
}

}  // namespace jov::ft
