// Writing a fault tree as program text: declarations in dependency order, module instances
// expanded under their prefixes, series as per-interval clauses, value texts checked and
// rewritten, and position markers in run mode.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/log.h"
#include "faulttree/convert/conversion.h"
#include "model/records.h"

namespace jov::ft {

namespace {

// Held in a node's marks: the node gets no declaration of its own, and its body is written at the
// place where it is used. GenerateProgram sets it for unnamed gates and modules, and for the top
// node of a tree that modules refer to, unless that tree is the main model.
constexpr std::uint32_t kMarkInline = 0x1;
// Set when write_node has finished a node, so that a second path to it does not declare it again.
// It is cleared for a module's tree before each expansion, because the same nodes are then
// declared under another prefix.
constexpr std::uint32_t kMarkWritten = 0x2;

// One level of module nesting, innermost first; a null chain means outside every module. The
// levels are locals of write_prerequisites and write_node linked by pointers, so a context must
// not be kept after the call that made it returns.
struct ModuleContext {
    const ModuleContext* parent;
    FaultTreeNode* module;
};

// The context outside every module, as a resolved link gives it.
const ModuleContext kOutermost{nullptr, nullptr};

// resolve returns null for a link that does not apply, so "applies, outside every module" needs a
// pointer of its own. It is turned back into the null chain here before it is stored in chain_.
const ModuleContext* chain_of(const ModuleContext* resolved) { return resolved == &kOutermost ? nullptr : resolved; }

const char* message_name(const FaultTreeNode* n) {
    const char* name = n->DisplayName();
    return name ? name : "(Unnamed)";
}

bool text_set(const char* t) { return t && t[0]; }

// The display name of the model node a node stands for.
std::string model_node_name(const FaultTreeNode* n) {
    return n->modelNode ? static_cast<const ModelNode*>(n->modelNode)->GetName(true) : std::string();
}

int count_list(const FaultTreeConnection* c) {
    int n = 0;
    for (; c; c = c->nextIn) ++n;
    return n;
}

// Names reach program text only as identifiers; annotations go into comments, where a line
// break, a "*/" or a control byte could end the comment or the line early.
std::string comment_text(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == 0xFF || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) continue;
        if (c == '*' && p[1] == '/') {
            out += "* ";
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Writes the program by walking from the top node towards its inputs. write_node first lets
// write_prerequisites declare what the node depends on, depth first, and then writes the node's
// declaration and its gate or event body; inputs inside a body are names, or whole bodies for
// inline nodes. chain_ says in which module instance the walk is, and names take their prefix from
// it, so code that moves to another tree must switch chain_ and restore it afterwards. Both setup
// and out are held by reference and must outlive the writer.
class ProgramWriter {
public:
    ProgramWriter(const ConversionSetup& setup, bool convert_mode, bool readable, bool markers, GeneratedProgram& out)
        : setup_(setup), convert_(convert_mode), readable_(readable), markers_(markers), out_(out) {}

    void write_node(CFaultTreeDoc& d, FaultTreeNode* n, bool in_place, bool value_context, bool in_series_clause);
    void write_series_sequence(CFaultTreeDoc& d);
    std::string program_name(CFaultTreeDoc& d, const FaultTreeNode* n) const;

private:
    // Writes as the text writer does: a piece that would reach the column limit goes on a
    // continuation line first, so no line of the program grows past the limit.
    void put(std::string_view s) {
        // Text up to and including each newline is handled first, so that column_ starts again at
        // 0 for what follows. The break goes before a piece and not inside it, so a name passed in
        // one call stays whole.
        for (std::size_t newline = s.find('\n'); newline != std::string_view::npos; newline = s.find('\n')) {
            const std::size_t n = newline + 1;
            if (n + static_cast<std::size_t>(column_) >= static_cast<std::size_t>(kTextOutMaxColumn))
                out_.text += kTextOutContinuation;
            out_.text.append(s.substr(0, n));
            column_ = 0;
            s.remove_prefix(n);
        }
        if (s.empty()) return;
        column_ += static_cast<int>(s.size());
        if (column_ >= kTextOutMaxColumn) {
            out_.text += kTextOutContinuation;
            column_ = static_cast<int>(s.size()) + 2;
        }
        out_.text.append(s);
    }
    void marker(std::uint8_t kind, CFaultTreeDoc& d, FaultTreeNode* n);
    std::string prefix(const ModuleContext* ctx) const;
    void mark_occurrence(FaultTreeNode* p);
    const ModuleContext* resolve(const ModuleContext* chain, FaultTreeInputLink* link, FaultTreeInputLink** first) const;
    void write_prerequisites(CFaultTreeDoc& d, FaultTreeNode* n, bool value_context, bool in_series_clause);
    void write_input(CFaultTreeDoc& d, FaultTreeNode* owner, FaultTreeConnection* conn, bool value_context,
                     bool in_series_clause);
    void write_link_input(FaultTreeInputLink* link, const ModuleContext* resolved, bool value_context,
                          bool in_series_clause);
    void write_value_text(CFaultTreeDoc& d, FaultTreeNode* n, FaultTreeInterval* entry);
    void write_event_body(CFaultTreeDoc& d, FaultTreeNode* n, bool value_context, bool in_series_clause);
    void write_gate_body(CFaultTreeDoc& d, FaultTreeNode* n, bool value_context, bool in_series_clause);
    void fail(CFaultTreeDoc& d, FaultTreeNode* n, const std::string& message);
    bool inside_module() const { return chain_ != nullptr; }

    const ConversionSetup& setup_;
    bool convert_, readable_, markers_;
    GeneratedProgram& out_;
    const ModuleContext* chain_ = nullptr;
    int column_ = 0;
};

void ProgramWriter::marker(std::uint8_t kind, CFaultTreeDoc& d, FaultTreeNode* n) {
    if (!markers_) return;
    // The reference is the index the next push_back will fill, so the marker has to be built
    // before its target is added. The bytes go straight into the text, so they do not count
    // towards column_.
    const SourceMarker m = make_source_marker(kind, out_.markers.size(), 0, 0);
    out_.markers.push_back(MarkerTarget{&d, d.m_stamp, n->stamp});
    out_.text.append(reinterpret_cast<const char*>(m.bytes), kSourceMarkerSize);
}

// A problem found while writing: logged in conversion mode, else shown on the node and the
// work ends without a second message.
void ProgramWriter::fail(CFaultTreeDoc& d, FaultTreeNode* n, const std::string& message) {
    // In conversion mode this returns, so callers must be able to go on after a problem; in the
    // other mode the error is raised and the writing stops there.
    if (convert_) {
        session_log_write("Error while converting: " + message + "\r\n");
        out_.errors = 1;
        return;
    }
    const bool visible = d.m_pView ? d.m_pView->ShowNodeError(n, message) : false;
    if (visible) d.m_pView->PostEditDefinition(n, 2);
    raise_error_text(message);
}

// Builds the prefix from the outermost module inwards. A node X in module B inside module A gets
// "A_B_" in readable text, hence the name "A_B_X".
std::string ProgramWriter::prefix(const ModuleContext* ctx) const {
    if (!ctx) return "";
    std::string out = prefix(ctx->parent);
    const FaultTreeNode* m = ctx->module;
    // Run text prefers the numbered instance name, while readable text uses it just for modules
    // without a name of their own, which would otherwise have nothing to be called by.
    if (m->moduleInstanceName && (!readable_ || !m->HasName())) out += m->moduleInstanceName;
    else if (m->modelNode) out += make_identifier(model_node_name(m).c_str());
    else if (m->longName) out += make_identifier(m->longName);
    else out += make_identifier(m->shortName);
    // check_value_text refuses control bytes, so a value text cannot spell a name that contains
    // the run-text separator.
    out += readable_ ? '_' : '\x02';
    return out;
}

// The result depends on chain_: it must stand at the level of the tree that holds the node, or the
// name will not match the node's declaration.
std::string ProgramWriter::program_name(CFaultTreeDoc&, const FaultTreeNode* n) const {
    // A node standing for a model node is named after it.
    if (n->modelNode) return prefix(chain_) + make_identifier(model_node_name(n).c_str());
    const char* name;
    // Readable text prefers the short name and run text the long one; each falls back on the
    // other.
    if (readable_) name = n->shortNameLen ? n->shortName : n->longName;
    else name = n->longName ? n->longName : n->shortName;
    return prefix(chain_) + make_identifier(name);
}

// Chooses which occurrence of a node causes its declaration. A node and its references share one
// kNodeWriter flag, given to the occurrence reached first; the others become merely visited. If a
// reference is reached first, the base is marked visited too, so reaching the base later does not
// make it a second writer.
void ProgramWriter::mark_occurrence(FaultTreeNode* p) {
    if (p->IsReference()) {
        FaultTreeNode* base = p->BaseNode();
        if (base->flags & (kNodeVisited | kNodeWriter)) {
            p->flags |= kNodeVisited;
        } else {
            p->flags |= kNodeVisited | kNodeWriter;
            base->flags |= kNodeVisited;
        }
        return;
    }
    p->flags |= kNodeVisited | kNodeWriter;
    // The walk stops at the first ordinary connection from the tail, so it relies on reference
    // connections standing together at the end of the out list.
    for (FaultTreeConnection* c = p->outTail; c && (c->flags & kConnReference); c = c->prevOut)
        c->dest->flags |= kNodeVisited;
}

// Finds where an input of a module's tree comes from in the current instance. It climbs from link
// to owner link, one module level at a time, until a link owned by a document is met; that one
// goes into first, and the returned context is the one its source is named in. With B inside A, a
// link in B's tree leads to its owner in A's tree, whose connection ends at A, and the result is
// kOutermost. A link that belongs to another instance gives null.
const ModuleContext* ProgramWriter::resolve(const ModuleContext* chain, FaultTreeInputLink* link,
                                            FaultTreeInputLink** first) const {
    if (!chain) return nullptr;
    if (link->ownerDoc) {
        const FaultTreeConnection* conn = link->OwnerConnection();
        if (conn && chain->module == conn->dest) {
            *first = link;
            return chain->parent ? chain->parent : &kOutermost;
        }
        return nullptr;
    }
    FaultTreeInputLink* owner = link->OwnerLink();
    if (owner && chain->module == owner->targetNode && chain->parent) return resolve(chain->parent, owner, first);
    return nullptr;
}

// Declares what n depends on before n itself. For a module node that is the inside of its tree;
// for other nodes it is the predecessors in every slot and then the sources that reach it through
// input links.
void ProgramWriter::write_prerequisites(CFaultTreeDoc& d, FaultTreeNode* n, bool value_context, bool in_series_clause) {
    if (n->kind == kModuleNode) {
        CFaultTreeDoc* e = n->moduleLink ? n->moduleLink->target : nullptr;
        if (!e || !e->m_pTopNode) return;
        const ModuleContext ctx{chain_, n};
        const ModuleContext* saved = chain_;
        chain_ = &ctx;
        // Without this, a second instance of the same tree would find its nodes marked as written
        // and refer to names that were not declared under its prefix. The writer flags stay, so
        // the same occurrences write again.
        e->ClearMarks(kMarkWritten, true, false);
        write_node(*e, e->m_pTopNode, false, value_context, in_series_clause);
        chain_ = saved;
        return;
    }
    const bool n_series = d.HasSeries(n, false);
    for (int s = 0; s < kSlotCount; ++s)
        for (FaultTreeInterval* e = n->slotHead[s]; e; e = e->next) {
            for (FaultTreeConnection* c = e->connHead; c; c = c->nextIn) {
                FaultTreeNode* p = c->source->BaseNode();
                if (!n_series && d.HasSeries(p, false))
                    fail(d, n, std::string("\"") + message_name(n) + "\" is a scalar and at least one of its predecessors (\"" +
                                   message_name(p) + "\") is a series. All successor nodes to series must also be series.");
            }
            if (e->data) {
                const std::string text = value_part(e->data);
                if (convert_) {
                    // Mode 1 logs each unconnected name and raises the error count that later
                    // triggers the warning of the convert command; the other branch stops at the
                    // first such name.
                    ScanValueReferences(n, e, text, 1, nullptr, &out_.errors, nullptr);
                } else {
                    const std::string name = ScanValueReferences(n, e, text, 0, nullptr, nullptr, nullptr);
                    if (!name.empty())
                        fail(d, n, "\"" + name + "\" was referenced in a value expression for \"" + message_name(n) +
                                       "\" but is not connected to it.");
                }
            }
            for (FaultTreeConnection* c = e->connHead; c; c = c->nextIn) {
                FaultTreeNode* p = c->source;
                if (!(p->flags & kNodeVisited)) mark_occurrence(p);
                FaultTreeNode* base = p->BaseNode();
                // The writer flag and the written mark together give one declaration for each
                // expansion. Slots after the first count as value context, so a value node first
                // reached from slot 1 is declared with "value" rather than "prob"; the first path
                // to reach a node decides.
                if ((p->flags & kNodeWriter) && !(base->marks & kMarkWritten))
                    write_node(d, base, false, value_context || s > 0, in_series_clause);
            }
        }
    for (FaultTreeInputLink* link = n->inputLinkHead; link; link = link->nextAtTarget) {
        FaultTreeInputLink* first = nullptr;
        const ModuleContext* resolved = resolve(chain_, link, &first);
        // A source in a tree for which OwnedByModel holds is not declared here, although the body
        // writers still put its name into the text.
        if (!resolved || !first->ownerDoc || first->ownerDoc->OwnedByModel()) continue;
        FaultTreeNode* p = first->OwnerConnection()->source;
        if (!(p->flags & kNodeVisited)) mark_occurrence(p);
        FaultTreeNode* base = p->BaseNode();
        if ((p->flags & kNodeWriter) && !(base->marks & kMarkWritten)) {
            const ModuleContext* saved = chain_;
            // The source lives outside the current module, so it has to be declared under the
            // prefix of its own level.
            chain_ = chain_of(resolved);
            write_node(*first->ownerDoc, base, false, value_context, in_series_clause);
            chain_ = saved;
        }
    }
}

// Writes one input of a body: the name of the base node, or its whole body when it is inline,
// wrapped in "not(" and ")" when the connection is negated.
void ProgramWriter::write_input(CFaultTreeDoc& d, FaultTreeNode* owner, FaultTreeConnection* conn, bool value_context,
                                bool in_series_clause) {
    FaultTreeNode* p = conn->source->BaseNode();
    const bool negated = (conn->flags & kConnNegated) != 0;
    if (negated) put("not(");
    // The series state of the owner is passed on so that an inline series gate inside an interval
    // clause does not start "from" clauses of its own.
    if (p->marks & kMarkInline) write_node(d, p, true, value_context, in_series_clause || d.HasSeries(owner, false));
    else put(program_name(d, p));
    if (negated) put(")");
}

// Takes a link already resolved to its first level and writes its source as seen from the feeding
// tree: inside module M the source S is written as "S", not "M_S".
void ProgramWriter::write_link_input(FaultTreeInputLink* first, const ModuleContext* resolved, bool value_context,
                                     bool in_series_clause) {
    FaultTreeConnection* conn = first->OwnerConnection();
    CFaultTreeDoc& feeding = *first->ownerDoc;
    const ModuleContext* saved = chain_;
    chain_ = chain_of(resolved);
    write_input(feeding, conn->dest, conn, value_context, in_series_clause);
    chain_ = saved;
}

void ProgramWriter::write_value_text(CFaultTreeDoc& d, FaultTreeNode* n, FaultTreeInterval* entry) {
    const char* data = entry->data;
    std::string text = value_part(data);
    // The check comes before anything is written, so a refused text leaves neither a marker nor
    // half a value behind; in conversion mode the entry simply gets no value text.
    const std::string problem = check_value_text(text);
    if (!problem.empty()) {
        fail(d, n, std::string("\"") + message_name(n) + "\": " + problem + ".");
        return;
    }
    marker(kMarkerValue, d, n);
    // Texts in the expert or marked form go out as they are: no module prefix, no renaming and no
    // added "not(".
    if (data[0] == '\x01' || data[0] == '\x02') {
        put(text);
        return;
    }
    if (inside_module()) {
        // Every name that is not a call or a library entry gets the module prefix.
        std::string rewritten;
        const std::string pre = prefix(chain_);
        std::size_t i = 0;
        bool in_string = false;
        char quote = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (in_string) {
                rewritten += text[i];
                // The character after a backslash is copied along with it, so an escaped quote
                // does not end the string.
                if (c == '\\' && i + 1 < text.size()) rewritten += text[++i];
                else if (c == static_cast<unsigned char>(quote)) in_string = false;
                ++i;
                continue;
            }
            if (c == '"' || c == '\'') {
                in_string = true;
                quote = static_cast<char>(c);
                rewritten += text[i++];
                continue;
            }
            const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            // Keeps the "e" of "1e5" and a member name after a dot from being taken for the start
            // of a name.
            const bool after_name_or_number =
                i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_' || text[i - 1] == '.');
            if (start && !after_name_or_number) {
                std::size_t j = i;
                while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
                std::size_t k = j;
                while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
                // With the prefix "M1_", "max(A, 1e5)" becomes "max(M1_A, 1e5)": max is followed
                // by a bracket and stays, while A is a node name.
                const bool call = k < text.size() && (text[k] == '(' || text[k] == '.');
                if (!call) rewritten += pre;
                rewritten += text.substr(i, j - i);
                i = j;
                continue;
            }
            rewritten += text[i++];
        }
        text = rewritten;
    }
    if (convert_) {
        auto replace_all = [&text](const std::string& from, const std::string& to) {
            if (from.empty() || from == to) return;
            // The search goes on behind the inserted text, because a replacement may itself
            // contain the searched name and would otherwise be replaced without end.
            for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        };
        if (n->IsEvent() && d.HasSeries(n, false) && n->longName && n->shortNameLen)
            replace_all(make_identifier(n->longName), program_name(d, n));
        for (FaultTreeConnection* c = entry->connHead; c; c = c->nextIn) {
            FaultTreeNode* p = c->source->BaseNode();
            if (p->longName) replace_all(make_identifier(p->longName), program_name(d, p));
        }
    }
    ValueReferences refs;
    // Scans the stored text, not the rewritten one, whose prefixed names would no longer match the
    // predecessors. Only a text that is just one predecessor's name takes over the negation of its
    // connection: "A" becomes "not(A)", while "A*2" stays.
    ScanValueReferences(n, entry, value_part(data), 2, nullptr, nullptr, &refs);
    if (refs.single == 1 && (refs.connection->flags & kConnNegated)) put("not(" + text + ")");
    else put(text);
}

void ProgramWriter::write_gate_body(CFaultTreeDoc& d, FaultTreeNode* n, bool value_context, bool in_series_clause) {
    marker(kMarkerBody, d, n);
    const char* op = n->kind == kOrGate ? "or(" : "and(";
    const bool series = d.HasSeries(n, false);
    // A series gate repeats its whole call for each interval, unless it stands inside a clause
    // that has already chosen the interval.
    const bool per_interval = series && !in_series_clause;
    const bool inner_series = series || in_series_clause;
    // Writes the operator and all inputs but leaves the bracket open; the caller closes it, since
    // the closing text differs between a middle interval, the last one and an inline gate.
    auto clause = [&] {
        put(op);
        bool first = true;
        for (FaultTreeConnection* c = n->slotHead[0] ? n->slotHead[0]->connHead : nullptr; c; c = c->nextIn) {
            if (!first) put(",");
            first = false;
            write_input(d, n, c, value_context, inner_series);
        }
        for (FaultTreeInputLink* link = n->inputLinkHead; link; link = link->nextAtTarget) {
            FaultTreeInputLink* first_level = nullptr;
            const ModuleContext* resolved = resolve(chain_, link, &first_level);
            // The links on a node cover all uses of its tree, so those that do not resolve in the
            // current chain are passed over without a comma.
            if (!resolved) continue;
            if (!first) put(",");
            first = false;
            write_link_input(first_level, resolved, value_context, inner_series);
        }
    };
    const char* end = (n->marks & kMarkInline) ? ")" : ");\r\n";
    if (!per_interval) {
        clause();
        put(end);
        return;
    }
    // Just the last interval states its end. For 1 to 4 and 5 to 9 an or gate over A and B gives
    // "from 1: or(A,B)," and then "from 5 to 9: or(A,B);".
    for (FaultTreeInterval* iv = d.m_intervalHead; iv; iv = iv->next) {
        if (iv != d.m_intervalHead) put(",\r\n\t");
        char buffer[64];
        if (iv->next) std::snprintf(buffer, sizeof buffer, "from %i: ", iv->from);
        else std::snprintf(buffer, sizeof buffer, "from %i to %i: ", iv->from, iv->to);
        put(buffer);
        clause();
        put(iv->next ? ")" : end);
    }
}

// Writes the slots of an event one after another, joined by "=". The first empty slot ends the
// list, and slots after the first are written only when the node has cost data.
void ProgramWriter::write_event_body(CFaultTreeDoc& d, FaultTreeNode* n, bool value_context, bool in_series_clause) {
    marker(kMarkerBody, d, n);
    const bool costs = n->HasCostData();
    const bool n_series = d.HasSeries(n, false);
    // Kept across the entries and not moved past a link that resolved, so later entries of slot 0
    // that need a link use the same one.
    FaultTreeInputLink* link_cursor = n->inputLinkHead;
    for (int s = 0; s < kSlotCount; ++s) {
        FaultTreeInterval* head = n->slotHead[s];
        if (!head) break;
        if (s > 0 && !costs) break;
        if (s > 0) put(head->next ? "\r\n\t=\r\n\t" : "\r\n\t= ");
        // The series flags of the slots must be consecutive bits in slot order, starting at
        // kNodeSeriesProbability.
        const bool slot_series = (n->flags & (kNodeSeriesProbability << s)) != 0;
        const bool slot_value_context = value_context || s > 0;
        int index = 0;
        for (FaultTreeInterval* e = head; e; e = e->next, ++index) {
            if (slot_series && (s == 0 || costs)) {
                if (e != head) put(",\r\n\t");
                char buffer[64];
                if (e->next) std::snprintf(buffer, sizeof buffer, "from %i: ", e->from);
                else std::snprintf(buffer, sizeof buffer, "from %i to %i: ", e->from, e->to);
                put(buffer);
            }
            const bool has_text = text_set(e->data);
            const int conns = count_list(e->connHead);
            // For a scalar event a single connection, or an input link, takes precedence over the
            // stored text in slot 0. If no link resolves in this instance, the text is used after
            // all further down.
            const bool connection_first =
                s == 0 && !n_series && (conns == 1 || (conns == 0 && n->inputLinkHead != nullptr));
            if (has_text && !connection_first) {
                write_value_text(d, n, e);
                continue;
            }
            FaultTreeConnection* conn = e->connHead;
            // A series event connected just at its first entry uses that input for the later
            // entries too, when they have neither text nor a connection.
            if (!conn && s == 0 && n_series && count_list(head->connHead) == 1) conn = head->connHead;
            if (conn) {
                write_input(d, n, conn, slot_value_context, in_series_clause || n_series);
                continue;
            }
            bool linked = false;
            if (s == 0) {
                for (; link_cursor; link_cursor = link_cursor->nextAtTarget) {
                    FaultTreeInputLink* first_level = nullptr;
                    const ModuleContext* resolved = resolve(chain_, link_cursor, &first_level);
                    if (!resolved) continue;
                    write_link_input(first_level, resolved, slot_value_context, in_series_clause || n_series);
                    linked = true;
                    break;
                }
            }
            if (linked) continue;
            if (has_text) {
                write_value_text(d, n, e);
                continue;
            }
            // A missing entry is reported for slot 0 alone; later slots are passed over silently.
            if (s > 0) continue;
            // No value at all for this entry.
            for (const ModuleContext* c = chain_; c; c = c->parent)
                if (d.m_pView) d.m_pView->ShowNodeError(c->module, "");
            char buffer[1200];
            // The interval number in the message counts from 0. The temporary string behind
            // c_str() lives until the end of this call, so the expression must not be split over
            // several statements.
            std::snprintf(buffer, sizeof buffer, "node must have a %svalue%s: \"%s\".",
                          n->kind == kValueNode ? "" : "probability ",
                          slot_series ? (" (interval " + std::to_string(index) + ")").c_str() : "", message_name(n));
            if (markers_) marker(kMarkerValue, d, n);
            if (convert_) {
                session_log_write(std::string("Error while converting: ") + buffer + "\r\n");
                out_.errors = 1;
            } else {
                raise_error_text(buffer);
            }
        }
    }
    // An inline event stands inside another declaration, which writes the closing semicolon
    // itself.
    if (!(n->marks & kMarkInline)) put(";\r\n");
}

// Is called in two ways. With in_place false it declares the prerequisites and then the node; with
// in_place true it writes just the body of an inline node into the text of its user.
void ProgramWriter::write_node(CFaultTreeDoc& d, FaultTreeNode* n, bool in_place, bool value_context,
                               bool in_series_clause) {
    if (!in_place) write_prerequisites(d, n, value_context, in_series_clause);
    if (n->marks & kMarkInline) {
        // The predecessors of the inline node are declared by now; its body follows when the
        // user's body is written.
        if (!in_place) return;
        // Always a block comment, since the rest of the expression follows on the same line.
        if (n->annotation) put("/* " + comment_text(n->annotation) + " */");
    } else {
        if (in_place) return;
        if (n->marks & kMarkWritten) return;
        const std::string name = program_name(d, n);
        // A node in a module's tree is written once per instance, and each time the new name
        // replaces the last one.
        if (n->programName) pool_free(d.m_pool, n->programName);
        n->programName = d.CopyText(name.c_str());
        if (n->annotation) {
            const std::string a = comment_text(n->annotation);
            put(a.find('\n') != std::string::npos ? "/* " + a + " */\r\n" : "// " + a + "\r\n");
        }
        marker(kMarkerDeclaration, d, n);
        if (n->kind == kValueNode) {
            const bool series = (n->flags & kNodeSeriesProbability) != 0;
            // The keyword depends on context and series flag: "prob" or "prob series" normally,
            // "value" or "series" in value context. Nodes that are not value nodes are "binary".
            put(value_context ? (series ? "series " : "value ") : (series ? "prob series " : "prob "));
        } else {
            put("binary ");
        }
        put(name);
        if (convert_ && n->longName && n->shortNameLen && std::strcmp(n->longName, n->shortName) != 0)
            put(" /* Long Name: " + comment_text(n->longName) + " */");
        put(d.HasSeries(n, false) ? " =\r\n\t" : " = ");
    }
    if (n->kind == kModuleNode) {
        CFaultTreeDoc* e = n->moduleLink ? n->moduleLink->target : nullptr;
        if (e && e->m_pTopNode) {
            // The same chain as in write_prerequisites, so that the names in this body match the
            // declarations made there.
            const ModuleContext ctx{chain_, n};
            const ModuleContext* saved = chain_;
            chain_ = &ctx;
            write_node(*e, e->m_pTopNode, true, value_context, in_series_clause);
            chain_ = saved;
        }
        if (!(n->marks & kMarkInline)) put(";\r\n");
    } else if (n->IsGate()) {
        write_gate_body(d, n, value_context, in_series_clause);
    } else {
        write_event_body(d, n, value_context, in_series_clause);
    }
    n->marks |= kMarkWritten;
}

// Adds the request for the results over time, for a main model whose top node is a series. With
// intervals 1 to 4 and 5 to 9, first is 1 and count is 9, and the line asks for T[1] to T[9] of a
// top node T.
void ProgramWriter::write_series_sequence(CFaultTreeDoc& d) {
    if (&d != setup_.main_model || !d.m_pTopNode || !d.HasSeries(d.m_pTopNode, false)) return;
    const std::int32_t first = d.m_intervalHead->from;
    const std::int32_t count = d.m_intervalTail->to - first + 1;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "\r\nsequence( attributes = %d ):\r\n\r\n", count);
    put(buffer);
    put("get ");
    const std::string top = d.m_pTopNode->programName ? d.m_pTopNode->programName : program_name(d, d.m_pTopNode);
    for (std::int32_t p = first; p < first + count; ++p) {
        if (p != first) put(",");
        std::snprintf(buffer, sizeof buffer, "[%d]", p);
        put(top + buffer);
    }
    put("\r\n");
}

}  // namespace

void ft_reset_conversion_state(const ConversionSetup& setup) {
    for (CFaultTreeDoc* d : setup.documents) {
        d->m_moduleNameCounter = 0;
        // A null top node means "not part of this conversion": the later passes skip such trees,
        // and CheckTree sets it again for those it examines.
        d->m_pTopNode = nullptr;
    }
}

// Recognises the written trees by m_pTopNode, so it has to run before the state is reset. The
// pointers are nulled so that a second call frees nothing twice.
void free_fault_tree_conversion_names(const ConversionSetup& setup) {
    for (CFaultTreeDoc* d : setup.documents) {
        if (!d->m_pTopNode) continue;
        for (FaultTreeNode* n = d->m_nodeHead; n; n = n->next) {
            if (n->programName) pool_free(d->m_pool, n->programName);
            if (n->moduleInstanceName) pool_free(d->m_pool, n->moduleInstanceName);
            n->programName = n->moduleInstanceName = nullptr;
        }
    }
}

// Resets the trees, checks them, prepares names and marks in every tree the check reached, and
// then writes from start or the top node. After success the conversion names stay on the nodes;
// after an exception they are freed here.
int GenerateProgram(CFaultTreeDoc& doc, bool nested, int output_mode, FaultTreeNode* start, bool convert_mode,
                    const ConversionSetup& setup, GeneratedProgram& out) {
    // Must come before CheckTree, which sets the top nodes that this clears.
    ft_reset_conversion_state(setup);
    if (!CheckTree(doc, nested, true, convert_mode, out)) return 0;
    const bool readable = output_mode == kOutputConvert || (output_mode == kOutputInto && convert_mode);
    ProgramWriter writer(setup, convert_mode, readable, output_mode == kOutputRun, out);
    for (CFaultTreeDoc* d : setup.documents) {
        if (!d->m_pTopNode) continue;
        for (FaultTreeNode* n = d->m_nodeHead; n; n = n->next) {
            if (n->kind == kModuleNode && (!readable || !n->HasName()) && n->moduleLink && n->moduleLink->target) {
                CFaultTreeDoc* e = n->moduleLink->target;
                // The counter belongs to the target tree, so two modules using the tree "Pump"
                // become "Pump_0" and "Pump_1" in readable text.
                const std::string name = make_identifier(e->title.c_str()) + (readable ? "_" : "\x01") +
                                         std::to_string(e->m_moduleNameCounter++);
                if (n->moduleInstanceName) pool_free(d->m_pool, n->moduleInstanceName);
                n->moduleInstanceName = d->CopyText(name.c_str());
            }
            // Flags left by an earlier conversion would make nodes count as visited or written,
            // and their declarations would be missing.
            n->flags &= ~(kNodeWriter | kNodeVisited);
            n->marks &= ~(kMarkInline | kMarkWritten);
            const bool unnamed = !n->HasName();
            if ((n->IsGate() || n->kind == kModuleNode) && unnamed) n->marks |= kMarkInline;
            // The body of such a top node appears in the declaration of each module that uses the
            // tree, so it needs none of its own.
            if (n == d->m_pTopNode && d->m_refByHead && d != setup.main_model) n->marks |= kMarkInline;
        }
    }
    doc.ClearMarks(kMarkWritten, true, false);
    const std::size_t before = out.text.size();
    try {
        writer.write_node(doc, start ? start : doc.m_pTopNode, false, false, false);
    } catch (...) {
        free_fault_tree_conversion_names(setup);
        throw;
    }
    if (convert_mode || setup.analysis_run_context) writer.write_series_sequence(doc);
    // Text appended for a caller gets no closing line break, and counts as written even if nothing
    // was added.
    if (output_mode == kOutputInto) return 1;
    if (out.text.size() == before) return 0;
    out.text += "\r\n";
    return 1;
}

}  // namespace jov::ft

namespace jov::ft {

// Problems logged during writing do not stop the command: the document is still made, a warning
// follows and the result is true. Failed checks and a JovError from the writing set failed and
// make no document.
bool convert_fault_tree_to_program(CFaultTreeDoc& doc, const ConversionSetup& setup, CreateProgram create,
                                   void* context, int* failed) {
    if (failed) *failed = 0;
    GeneratedProgram out;
    int result = 0;
    try {
        result = GenerateProgram(doc, false, kOutputConvert, nullptr, true, setup, out);
    } catch (const JovError&) {
        if (failed) *failed = 1;
        return false;
    }
    if (result != 1) {
        if (failed) *failed = 1;
        return false;
    }
    // Stands outside the try block, so a document that cannot be made is reported to the caller as
    // an error, not through failed.
    if (!create || !create(out.text, doc.title, context)) raise_engine_error(kErrInsufficientResources);
    if (out.errors)
        show_warning(
            "Errors found during conversion. Resulting program may contain errors. Please see the Session Log.");
    return true;
}

}  // namespace jov::ft
