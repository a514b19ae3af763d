#include "model/record_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/errors.h"
#include "model/draw_doc.h"
#include "model/string_table.h"
#include "platform/files.h"

namespace jov {

namespace {

constexpr std::size_t kFontRecordSize = 50;
constexpr std::size_t kPathPartSize = 256;
constexpr std::uint32_t kHeaderFlagMask = 0xE600;
constexpr std::uint32_t kTreeFlagMask = 0xB9FB7;
constexpr std::uint32_t kArcFlagMask = 0x37;
constexpr std::uint32_t kBlockFlagMask = 0xF;
constexpr std::size_t kItemSize = 24;

enum RecordType : std::uint16_t {
    kRecConstraint = 118,
    kRecStrategy = 128,
    kRecAttributes = 129,
    kRecUnits = 130,
    kRecDocumentId = 131,
    kRecComments = 132,
    kRecNodeLink = 133,
    kRecDimensions = 134,
    kRecEstimation = 135,
    kRecDataProgram = 5113,
    kRecCalcProgram = 5114,
    kRecDefinition = 6117,
    kRecNodeComments = 6119,
    kRecArcText = 6120,
    kRecTreeText = 6121,
    kRecTable0 = 6122,
    kRecTable1 = 6123,
    kRecTable2 = 6125,
    kRecPortfolioName = 6126,
    kRecGetPay = 6108,
    kRecTolerance = 6110,
    kRecUtility = 6111,
    kRecLotusSource = 8116,
    kRecLinkSource = 8115,
    kRecStateNames = 9102,
    kRecHeader = 9109,
    kRecNode = 10000,
    kRecArc = 10004,
    kRecTextBlock = 10005,
    kRecTreeNodeOld = 10006,
    kRecTreeBlock = 10107,
    kRecTreeNode = 11006,
};

[[noreturn]] void record_too_large() { raise_error_text("Maximum record size exceeded."); }

// ---- writing -------------------------------------------------------------------------------

class Out {
public:
    std::vector<unsigned char> bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f64(double v) {
        std::uint64_t b;
        std::memcpy(&b, &v, 8);
        u32(static_cast<std::uint32_t>(b));
        u32(static_cast<std::uint32_t>(b >> 32));
    }
    void f32(float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, 4);
        u32(b);
    }
    void raw(const void* p, std::size_t n) {
        const auto* c = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), c, c + n);
    }
    void zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    // A text of at most 32,767 characters: its i16 length is written by the caller.
    void text(const char* t, std::size_t n) {
        raw(t, n);
        u8(0);
    }
};

std::int16_t text_length(const char* t) {
    const std::size_t n = t ? std::strlen(t) : 0;
    if (n > 0x7FFF) record_too_large();
    return static_cast<std::int16_t>(n);
}
std::int16_t text_length(const std::string& t) {
    if (t.size() > 0x7FFF) record_too_large();
    return static_cast<std::int16_t>(t.size());
}

void font_record(Out& o, const LogFont& f) {
    o.i16(static_cast<std::int16_t>(f.height));
    o.i16(static_cast<std::int16_t>(f.width));
    o.i16(static_cast<std::int16_t>(f.escapement));
    o.i16(static_cast<std::int16_t>(f.orientation));
    o.i16(static_cast<std::int16_t>(f.weight));
    for (std::uint8_t b : {f.italic, f.underline, f.strike_out, f.char_set, f.out_precision,
                           f.clip_precision, f.quality, f.pitch_and_family})
        o.u8(b);
    o.raw(f.face_name, 32);
}

void whole_logfont(Out& o, const LogFont& f) {
    for (std::int32_t v : {f.height, f.width, f.escapement, f.orientation, f.weight}) o.i32(v);
    for (std::uint8_t b : {f.italic, f.underline, f.strike_out, f.char_set, f.out_precision,
                           f.clip_precision, f.quality, f.pitch_and_family})
        o.u8(b);
    o.raw(f.face_name, 32);
}

void owned_text(Out& o, std::uint16_t type, std::uint32_t owner, const char* t) {
    const std::int16_t n = text_length(t);
    o.u16(type);
    o.u32(owner);
    o.i16(n);
    o.text(t, static_cast<std::size_t>(n));
}

void doc_text(Out& o, std::uint16_t type, const std::string& t) {
    const std::int16_t n = text_length(t);
    o.u16(type);
    o.i16(n);
    o.text(t.data(), t.size());
}

std::uint32_t id_of(const ModelNode* n) { return n ? n->object_id : 0; }
std::uint32_t id_of(const TreeNode* t) { return t ? t->object_id : 0; }
std::uint32_t id_of(const LinkSource* s) { return s ? s->object_id : 0; }

// Objective text for files older than version 4: no braces, first line only.
std::string reduced_objective(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '{' && c != '}') out += c;
    const std::size_t crlf = out.find("\r\n");
    if (crlf != std::string::npos) out.resize(crlf);
    return out;
}

void write_node(Out& o, const ModelNode* n) {
    o.u16(static_cast<std::uint16_t>(kRecNode + n->kind));
    o.u32(n->object_id);
    o.u32(n->flags);
    o.f64(n->cx);
    o.f64(n->cy);
    o.i16(n->name_length);
    o.text(n->name, static_cast<std::size_t>(n->name_length));
    if (n->state_names) {
        if (n->state_names_size > 0xFFFF) record_too_large();
        o.u16(kRecStateNames);
        o.u32(n->object_id);
        o.u16(static_cast<std::uint16_t>(n->state_count));
        o.u16(static_cast<std::uint16_t>(n->default_state));
        o.u16(static_cast<std::uint16_t>(n->state_names_size));
        o.text(n->state_names, static_cast<std::size_t>(n->state_names_size));
    }
    o.u16(kRecDimensions);
    if (n->flags & kNodeCollection) {
        for (std::int32_t v : {n->box.bottom, n->box.top, n->box.right, n->box.left}) o.i32(v);
    } else {
        for (std::int32_t v : {n->dimensions, n->rows, n->columns, n->instance_count}) o.i32(v);
    }
    for (int t = 0; t < 2; ++t) {
        if (!n->tables[t]) continue;
        o.u16(t == 0 ? kRecTable0 : kRecTable1);
        o.u32(n->object_id);
        o.u32(static_cast<std::uint32_t>(n->table_entries[t]));
        o.u32(static_cast<std::uint32_t>(n->table_bytes[t]));
        o.raw(n->tables[t], static_cast<std::size_t>(n->table_bytes[t]));
    }
    if (n->tables[2]) {
        const std::uint32_t s = static_cast<std::uint32_t>(n->table_entries[1]) * kItemSize;
        o.u16(kRecTable2);
        o.u32(n->object_id);
        o.u32(s);
        o.raw(n->tables[2], s);
    }
    if (n->portfolio_name) {
        o.u16(kRecPortfolioName);
        o.u32(n->object_id);
        const std::size_t len = std::strlen(n->portfolio_name);
        o.u32(static_cast<std::uint32_t>(len));
        o.text(n->portfolio_name, len);
    }
    if (n->definition) {
        const std::int16_t len = text_length(n->definition);
        o.u16(kRecDefinition);
        o.i16(len);
        o.u32(id_of(n->definition_source));
        o.text(n->definition, static_cast<std::size_t>(len));
    }
    if (n->link_source) {
        o.u16(kRecNodeLink);
        o.u16(0);
        o.u32(id_of(n->link_source));
        o.u8(0);
    }
    if (n->comment) owned_text(o, kRecNodeComments, n->object_id, n->comment);
}

void write_tree_node(Out& o, const TreeNode* t, int version) {
    std::uint32_t parent = id_of(t->parent);
    std::uint32_t flags = t->flags & kTreeFlagMask;
    double branch_x = t->branch_x;
    bool as_text = (t->flags & kTreeTextBranches) != 0;
    if (version < 5 && t->parent && t->parent->perform) {
        if (t->tree_kind == kValueNode) return;
        parent = 0;
        flags |= kTreeHead | kTreeTextBranches;
        branch_x = t->x;
        as_text = true;
    }
    const std::int16_t n = t->branch_count;
    if (version >= 5) {
        o.u16(kRecTreeNode);
        o.u32(t->object_id);
        o.u32(parent);
        o.u32(id_of(t->perform));
        o.u32(id_of(t->model_node));
        o.u16(t->tree_kind);
        o.u32(flags);
        o.f64(t->x);
        o.f64(t->y);
        o.f64(branch_x);
        o.u32(t->objective_index);
        o.i16(n);
    } else {
        o.u16(kRecTreeNodeOld);
        o.u32(t->object_id);
        o.u32(parent);
        o.u32(id_of(t->perform));
        o.u32(id_of(t->model_node));
        o.u32(0);
        o.i16(-1);
        o.u16(t->tree_kind);
        o.u32(flags);
        o.f64(t->x);
        o.f64(t->y);
        o.f64(branch_x);
        o.i16(n);
    }
    if (as_text) {
        // The branch block always holds at least n + 2 bytes (see NewTreeNode).
        const std::size_t len =
            std::max<std::size_t>(static_cast<std::size_t>(std::max<int>(n, 0)) + 1, 2);
        const auto* data = reinterpret_cast<const unsigned char*>(t->branches);
        for (std::size_t i = 0; i < len; ++i) o.u8(data ? data[i] : 0);
    } else {
        for (int i = 0; i < n; ++i) o.i16(t->branches[i]);
        if (n == 0) o.u16(0);  // the reader always takes two data bytes
    }
    if (const TextBlock* b = t->text_block) {
        o.u16(kRecTreeBlock);
        o.u32(t->object_id);
        o.f64(b->cx);
        o.f64(b->cy);
        font_record(o, b->nominal_font);
        o.u32(b->flags & kBlockFlagMask);
        o.i16(b->text_length);
        o.text(b->text, static_cast<std::size_t>(b->text_length));
    }
    if (t->get_pay) owned_text(o, kRecGetPay, t->object_id, t->get_pay);
    if (t->risk_tolerance) owned_text(o, kRecTolerance, t->object_id, t->risk_tolerance);
    if (t->utility) {
        const char* first = t->utility;
        const char* second = first + std::strlen(first) + 1;
        const std::size_t a = std::strlen(first), b = std::strlen(second);
        if (a + b > 0x7FFF) record_too_large();
        o.u16(kRecUtility);
        o.u32(t->object_id);
        o.i16(static_cast<std::int16_t>(a + b));
        o.text(first, a);
        o.text(second, b);
    }
    if (t->extra_text) owned_text(o, kRecTreeText, t->object_id, t->extra_text);
}

}  // namespace

std::vector<unsigned char> write_model_records(CDrawDoc& doc, int version) {
    Out o;
    // Room for the whole file at once: the tables dominate, every record has a small fixed part.
    std::size_t estimate = 4096;
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n; n = n->next)
            estimate +=
                256 + static_cast<std::size_t>(n->name_length) +
                static_cast<std::size_t>(n->state_names_size) +
                static_cast<std::size_t>(n->table_bytes[0]) +
                static_cast<std::size_t>(n->table_bytes[1]) +
                (n->tables[2] ? static_cast<std::size_t>(n->table_entries[1]) * kItemSize : 0);
    for (const ModelArc* a = doc.arc_first; a; a = a->next) estimate += 64;
    for (const TreeNode* t = doc.tree_first; t; t = t->next)
        estimate += 96 + 2 * static_cast<std::size_t>(t->branch_count);
    o.bytes.reserve(estimate);
    o.raw(kModelFileSignature, 8);
    const std::string objective =
        version < 4 ? reduced_objective(doc.objective_text) : doc.objective_text;
    const std::int16_t objective_length = text_length(objective);
    o.u16(kRecHeader);
    o.u32(static_cast<std::uint32_t>(doc.key));
    o.u16(static_cast<std::uint16_t>(doc.doc_flags & kHeaderFlagMask));
    font_record(o, doc.infl_base_font);
    font_record(o, doc.tree_base_font);
    o.f32(static_cast<float>(doc.infl_zoom));
    o.f32(static_cast<float>(doc.tree_zoom));
    o.u16(static_cast<std::uint16_t>(doc.attribute_count));
    o.i16(objective_length);
    o.text(objective.data(), objective.size());
    o.u16(kRecDocumentId);
    o.u32(doc.document_object_id);
    if (!doc.constraint_text.empty()) doc_text(o, kRecConstraint, doc.constraint_text);
    if (!doc.attribute_names.empty()) doc_text(o, kRecAttributes, doc.attribute_names);
    if (!doc.units_text.empty()) doc_text(o, kRecUnits, doc.units_text);
    if (!doc.comments_text.empty()) doc_text(o, kRecComments, doc.comments_text);
    if (!doc.estimation_file.empty()) doc_text(o, kRecEstimation, doc.estimation_file);
    for (int slot = 0; slot < 2; ++slot) {
        const bool has = slot == 0 ? doc.has_include_1 : doc.has_include_2;
        const std::string& name = slot == 0 ? doc.include_path_1 : doc.include_path_2;
        if (!has) continue;
        if (name.size() >= kPathPartSize) raise_error_text("Program file name too long: " + name);
        o.u16(slot == 0 ? kRecDataProgram : kRecCalcProgram);
        o.zeros(3 + kPathPartSize);
        o.raw(name.data(), name.size());
        o.zeros(kPathPartSize - name.size());
        o.zeros(kPathPartSize);
    }
    if (const ModelNode* s = doc.strategy.node) {
        const int c = std::min<int>(doc.strategy.column_count, 12);
        const int r = std::min<int>(s->state_count, 12);
        o.u16(kRecStrategy);
        o.u32(s->object_id);
        o.u16(static_cast<std::uint16_t>(c));
        o.u16(static_cast<std::uint16_t>(r));
        o.i16(text_length(doc.strategy.title));
        o.i16(text_length(doc.strategy.subtitle));
        o.u8(0);
        for (int k = 0; k < c; ++k) o.u32(id_of(doc.strategy.columns[k]));
        for (int row = 0; row < r; ++row)
            for (int k = 0; k < c; ++k) o.i16(doc.strategy.cells[row][k]);
        o.text(doc.strategy.title.data(), doc.strategy.title.size());
        o.text(doc.strategy.subtitle.data(), doc.strategy.subtitle.size());
        for (const LogFont& f : doc.strategy.fonts) whole_logfont(o, f);
    }
    for (const LinkSource* s = doc.link_sources; s; s = s->next) {
        const std::int16_t n = text_length(s->name);
        o.u16(kRecLinkSource);
        o.i16(n);
        o.u16(s->calc_count);
        o.u32(s->object_id);
        o.i16(s->init_count);
        o.u16(s->flags);
        o.text(s->name ? s->name : "", static_cast<std::size_t>(n));
    }
    for (int k = 0; k < kNodeKindCount; ++k)
        for (const ModelNode* n = doc.node_first[k]; n; n = n->next) write_node(o, n);
    for (const ModelArc* a = doc.arc_first; a; a = a->next) {
        o.u16(kRecArc);
        o.f64(a->label_x);
        o.f64(a->label_y);
        o.f64(a->length);
        o.u32(id_of(a->from));
        o.u32(id_of(a->to));
        o.u32(a->flags & kArcFlagMask);
        if (a->text) owned_text(o, kRecArcText, a->object_id, a->text);
    }
    if (!(doc.doc_flags & kDocDefaultTree))
        for (const TreeNode* t = doc.tree_first; t; t = t->next) write_tree_node(o, t, version);
    for (const TextBlock* b = doc.block_first; b; b = b->next) {
        o.u16(kRecTextBlock);
        o.f64(b->cx);
        o.f64(b->cy);
        font_record(o, b->nominal_font);
        o.u32(b->flags & kBlockFlagMask);
        o.i16(b->text_length);
        o.text(b->text, static_cast<std::size_t>(b->text_length));
    }
    return std::move(o.bytes);
}

}  // namespace jov

namespace jov {

namespace {

// ---- reading -------------------------------------------------------------------------------

[[noreturn]] void damaged(const std::string& what, std::size_t at) {
    raise_error_text("Model file damaged: " + what + " at byte " + std::to_string(at) + ".");
}

class In {
public:
    In(const unsigned char* d, std::size_t n) : data_(d), size_(n) {}
    std::size_t pos() const { return pos_; }
    std::size_t left() const { return size_ - pos_; }
    void need(std::size_t n) const {
        if (n > left()) damaged("a record is cut short", pos_);
    }
    std::uint8_t u8() {
        need(1);
        return data_[pos_++];
    }
    std::uint16_t u16() {
        need(2);
        const std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | (static_cast<std::uint32_t>(u16()) << 16);
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64() {
        const std::uint64_t lo = u32();
        const std::uint64_t b = lo | (static_cast<std::uint64_t>(u32()) << 32);
        double v;
        std::memcpy(&v, &b, 8);
        return v;
    }
    float f32() {
        const std::uint32_t b = u32();
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    }
    const unsigned char* take(std::size_t n) {
        need(n);
        const unsigned char* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    // A text of n characters and its zero (the zero is not checked).
    std::string text(std::int64_t n) {
        if (n < 0) damaged("a negative text length", pos_);
        const auto* p = take(static_cast<std::size_t>(n) + 1);
        return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

LogFont read_font_record(In& in) {
    LogFont f{};
    f.height = in.i16();
    f.width = in.i16();
    f.escapement = in.i16();
    f.orientation = in.i16();
    f.weight = in.i16();
    for (std::uint8_t* b : {&f.italic, &f.underline, &f.strike_out, &f.char_set, &f.out_precision,
                            &f.clip_precision, &f.quality, &f.pitch_and_family})
        *b = in.u8();
    std::memcpy(f.face_name, in.take(32), 32);
    f.face_name[31] = '\0';
    return f;
}

LogFont read_whole_logfont(In& in) {
    LogFont f{};
    for (std::int32_t* v : {&f.height, &f.width, &f.escapement, &f.orientation, &f.weight})
        *v = in.i32();
    for (std::uint8_t* b : {&f.italic, &f.underline, &f.strike_out, &f.char_set, &f.out_precision,
                            &f.clip_precision, &f.quality, &f.pitch_and_family})
        *b = in.u8();
    std::memcpy(f.face_name, in.take(32), 32);
    f.face_name[31] = '\0';
    return f;
}

class Reader {
public:
    Reader(CDrawDoc& doc, In& in, int version) : doc_(doc), in_(in), version_(version) {}

    void run() {
        const auto* sig = in_.left() >= 8 ? in_.take(8) : nullptr;
        if (!sig || std::memcmp(sig, kModelFileSignature, 8) != 0)
            damaged("the signature is missing", 0);
        while (in_.left() >= 2) {
            const std::size_t at = in_.pos();
            const std::uint16_t type = in_.u16();
            if (type == kRecordEnd) break;
            record(type, at);
        }
        finish();
    }

private:
    ModelNode* need_node(std::size_t at) {
        if (!node_) damaged("a node record's part without its node", at);
        return node_;
    }
    TreeNode* need_tree(std::size_t at) {
        if (!tree_) damaged("a tree node record's part without its tree node", at);
        return tree_;
    }
    char* copy(const std::string& s) {
        return pool_strdup_checked(doc_.pool, s.data(), static_cast<std::uint32_t>(s.size()));
    }
    std::string owned_text() {
        in_.u32();
        return in_.text(in_.i16());
    }

    void record(std::uint16_t type, std::size_t at) {
        switch (type) {
        case kRecHeader: {
            doc_.key = static_cast<std::int32_t>(in_.u32());
            doc_.doc_flags = (doc_.doc_flags & ~kHeaderFlagMask) | (in_.u16() & kHeaderFlagMask);
            doc_.infl_base_font = read_font_record(in_);
            doc_.tree_base_font = read_font_record(in_);
            doc_.infl_zoom = in_.f32();
            doc_.tree_zoom = in_.f32();
            doc_.attribute_count = static_cast<std::int16_t>(in_.u16());
            doc_.objective_text = in_.text(in_.i16());
            break;
        }
        case kRecDocumentId:
            doc_.document_file_id = in_.u32();
            break;
        case kRecConstraint:
            doc_.constraint_text = in_.text(in_.i16());
            break;
        case kRecAttributes:
            doc_.attribute_names = in_.text(in_.i16());
            break;
        case kRecUnits:
            doc_.units_text = in_.text(in_.i16());
            break;
        case kRecComments:
            doc_.comments_text = in_.text(in_.i16());
            break;
        case kRecEstimation:
            doc_.estimation_file = in_.text(in_.i16());
            break;
        case kRecDataProgram:
        case kRecCalcProgram: {
            const auto* p = in_.take(3 + 3 * kPathPartSize);
            const char* name = reinterpret_cast<const char*>(p + 3 + kPathPartSize);
            std::string file(name, strnlen(name, kPathPartSize));
            if (type == kRecDataProgram) {
                doc_.include_path_1 = file;
                doc_.has_include_1 = true;
            } else {
                doc_.include_path_2 = file;
                doc_.has_include_2 = true;
            }
            break;
        }
        case kRecStrategy: {
            strategy_owner_ = in_.u32();
            const std::uint16_t c = in_.u16();
            const std::uint16_t r = in_.u16();
            const std::int16_t t = in_.i16();
            const std::int16_t u = in_.i16();
            in_.u8();
            if (c > 12 || r > 12) damaged("a strategy table of more than 12 columns or rows", at);
            doc_.strategy.column_count = c;
            strategy_columns_.assign(c, 0);
            for (auto& id : strategy_columns_) id = in_.u32();
            for (int row = 0; row < r; ++row)
                for (int k = 0; k < c; ++k) doc_.strategy.cells[row][k] = in_.i16();
            doc_.strategy.title = in_.text(t);
            doc_.strategy.subtitle = in_.text(u);
            for (LogFont& f : doc_.strategy.fonts) f = read_whole_logfont(in_);
            strategy_seen_ = true;
            break;
        }
        case kRecLotusSource: {
            const std::int16_t n = in_.i16();
            in_.take(10);
            in_.text(n);
            lotus_seen_ = true;
            show_warning(
                "Lotus 1-2-3 links are no longer supported. Contact technical support to discuss "
                "migration alternatives.");
            break;
        }
        case kRecLinkSource: {
            const std::int16_t n = in_.i16();
            auto* s = static_cast<LinkSource*>(pool_alloc_checked(doc_.pool, sizeof(LinkSource)));
            std::memset(s, 0, sizeof(LinkSource));
            s->calc_count = in_.u16();
            s->file_id = in_.u32();
            s->init_count = in_.i16();
            s->flags = in_.u16();
            const std::string name = in_.text(n);
            s->name = name.empty() ? nullptr : copy(name);
            s->reserved[0] = s->reserved[1] = -1;
            s->object_id = doc_.NextObjectId();
            s->next = doc_.link_sources;
            doc_.link_sources = s;
            sources_.emplace(s->file_id, s);
            break;
        }
        case kRecNode:
        case kRecNode + 1:
        case kRecNode + 2:
        case kRecNode + 3: {
            const std::uint32_t id = in_.u32();
            const std::uint32_t flags = in_.u32();
            const double x = in_.f64(), y = in_.f64();
            const std::int16_t n = in_.i16();
            const std::string name = in_.text(n);
            ModelNode* node = new_model_node(doc_.pool, n);
            if (!node) raise_engine_error(kErrInsufficientMemory);
            std::memcpy(node->name, name.data(), name.size());
            node->kind = type - kRecNode;
            node->file_id = id;
            node->flags = flags;
            node->cx = x;
            node->cy = y;
            node->x = static_cast<std::int32_t>(std::lround(x));
            node->y = static_cast<std::int32_t>(std::lround(y));
            node->object_id = doc_.NextObjectId();
            doc_.LinkNode(node);
            nodes_.emplace(id, node);
            node_ = node;
            break;
        }
        case kRecStateNames: {
            ModelNode* node = need_node(at);
            in_.u32();
            const std::uint16_t count = in_.u16();
            const std::int16_t def = in_.i16();
            const std::uint16_t n = in_.u16();
            const std::string names = in_.text(n);
            if (count > 0x7FFF) damaged("a state count out of range", at);
            if (node->state_names) pool_free(doc_.pool, node->state_names);
            node->state_names = copy(names);
            node->state_names_size = n;
            node->state_count = static_cast<std::int16_t>(count);
            node->default_state = def;
            break;
        }
        case kRecDimensions: {
            ModelNode* node = need_node(at);
            std::int32_t v[4];
            for (auto& x : v) x = in_.i32();
            if (node->flags & kNodeCollection) {
                node->box.bottom = v[0];
                node->box.top = v[1];
                node->box.right = v[2];
                node->box.left = v[3];
            } else {
                node->dimensions = v[0];
                node->rows = v[1];
                node->columns = v[2];
                node->instance_count = v[3];
            }
            break;
        }
        case kRecTable0:
        case kRecTable1: {
            ModelNode* node = need_node(at);
            const int t = type == kRecTable0 ? 0 : 1;
            in_.u32();
            const std::uint32_t count = in_.u32();
            const std::uint32_t size = in_.u32();
            if (size > in_.left()) damaged("a data table longer than the file", at);
            if (size > kPoolMaxChunk || count > size / 4 + (count == 0 ? 0 : 0) ||
                size > 0x7FFFFFFF)
                damaged("a data table count out of range", at);
            const auto* bytes = in_.take(size);
            // A count of 0 is settled after the last record; any other table must hold its texts.
            if (count > 0 && !decode_string_table(reinterpret_cast<const char*>(bytes),
                                                  static_cast<std::int32_t>(count),
                                                  static_cast<std::int32_t>(size)))
                damaged("a data table whose offsets point outside it", at);
            if (node->tables[t]) pool_free(doc_.pool, node->tables[t]);
            node->tables[t] =
                static_cast<char*>(pool_alloc_checked(doc_.pool, std::max<std::uint32_t>(size, 1)));
            std::memcpy(node->tables[t], bytes, size);
            node->table_entries[t] = static_cast<std::int32_t>(count);
            node->table_bytes[t] = static_cast<std::int32_t>(size);
            if (t == 0 && count == 0) empty_table0_ = true;
            if (t == 1 && (node->flags & kNodeDummy) && node->HasData()) {
                if (!ask_ok_cancel("Data not loaded for dummy node \"" + node->GetName(true) +
                                   "\""))
                    raise_error_text(static_cast<const char*>(nullptr));
                pool_free(doc_.pool, node->tables[1]);
                node->tables[1] = nullptr;
                node->table_entries[1] = node->table_bytes[1] = 0;
            }
            break;
        }
        case kRecTable2: {
            ModelNode* node = need_node(at);
            in_.u32();
            const std::uint32_t size = in_.u32();
            if (size > in_.left()) damaged("an item table longer than the file", at);
            const auto* bytes = in_.take(size);
            if (node->tables[2]) pool_free(doc_.pool, node->tables[2]);
            node->tables[2] =
                static_cast<char*>(pool_alloc_checked(doc_.pool, std::max<std::uint32_t>(size, 1)));
            std::memcpy(node->tables[2], bytes, size);
            item_sizes_[node] = size;
            break;
        }
        case kRecPortfolioName: {
            ModelNode* node = need_node(at);
            in_.u32();
            const std::uint32_t n = in_.u32();
            if (n >= in_.left()) damaged("a text longer than the file", at);
            node->portfolio_name = copy(in_.text(n));
            break;
        }
        case kRecDefinition: {
            ModelNode* node = need_node(at);
            const std::int16_t n = in_.i16();
            const std::uint32_t owner = in_.u32();
            const std::string text = in_.text(n);
            if (lotus_seen_) break;
            auto s = sources_.find(owner);
            if (owner != 0 && s == sources_.end())
                damaged("a definition whose source is not in the file", at);
            node->definition = copy(text);
            node->definition_source = owner ? s->second : nullptr;
            break;
        }
        case kRecNodeLink: {
            ModelNode* node = need_node(at);
            in_.u16();
            const std::uint32_t id = in_.u32();
            in_.u8();
            auto s = sources_.find(id);
            if (s != sources_.end()) node->link_source = s->second;
            break;
        }
        case kRecNodeComments:
            need_node(at)->comment = copy(owned_text());
            break;
        case kRecArc: {
            const double lx = in_.f64(), ly = in_.f64(), length = in_.f64();
            const std::uint32_t from = in_.u32(), to = in_.u32(), flags = in_.u32();
            auto f = nodes_.find(from), t = nodes_.find(to);
            if (f == nodes_.end() || t == nodes_.end())
                damaged("an arc whose end nodes are not in the file", at);
            if (f->second == t->second) damaged("an arc from a node to itself", at);
            ModelArc* arc = doc_.NewArc(flags, f->second, t->second);
            if (!arc) raise_engine_error(kErrInsufficientMemory);
            arc->label_x = lx;
            arc->label_y = ly;
            arc->length = length;
            arc->length_units = static_cast<std::int32_t>(std::lround(length));
            arc_ = arc;
            break;
        }
        case kRecArcText: {
            if (!arc_) damaged("an arc annotation without its arc", at);
            const std::string text = owned_text();
            show_warning("Arc annotations are no longer supported");
            arc_->text = copy(text);
            break;
        }
        case kRecTreeNode: {
            const std::uint32_t id = in_.u32(), parent = in_.u32(), perform = in_.u32(),
                                model = in_.u32();
            const std::uint16_t kind = in_.u16();
            const std::uint32_t flags = in_.u32();
            const double x = in_.f64(), y = in_.f64(), bx = in_.f64();
            const std::uint32_t objective = in_.u32();
            const std::int16_t n = in_.i16();
            if (n < 0) damaged("a negative branch count", at);
            TreeNode* t = doc_.NewTreeNode(static_cast<std::uint16_t>(flags), n);
            t->file_id = id;
            tree_links_[t] = {parent, perform};
            t->tree_kind = kind;
            t->flags = flags;
            t->x = x;
            t->y = y;
            t->branch_x = bx;
            t->objective_index = objective;
            if (flags & kTreeTextBranches) {
                const std::size_t len = static_cast<std::size_t>(std::max(n - 1, 0)) + 2;
                std::memcpy(t->branches, in_.take(len), len);
                reinterpret_cast<char*>(
                    t->branches)[std::min<std::size_t>(len, static_cast<std::size_t>(n) + 1)] = 0;
            } else {
                for (int i = 0; i < n; ++i) t->branches[i] = in_.i16();
                if (n == 0) in_.u16();
            }
            t->ix = static_cast<std::int32_t>(std::lround(x));
            t->iy = static_cast<std::int32_t>(std::lround(y));
            t->branch_ix = static_cast<std::int32_t>(std::lround(bx));
            if (model) {
                auto m = nodes_.find(model);
                if (m == nodes_.end() || m->second->kind == kValueNode)
                    damaged("a tree node whose model node is not in the file", at);
                t->model_node = m->second;
            }
            if (!trees_.emplace(id, t).second) damaged("two tree nodes with one identifier", at);
            doc_.AppendTreeNode(t);
            tree_ = t;
            break;
        }
        case kRecTreeBlock:
        case kRecTextBlock: {
            TreeNode* owner = nullptr;
            if (type == kRecTreeBlock) {
                owner = need_tree(at);
                in_.u32();
            }
            const double x = in_.f64(), y = in_.f64();
            const LogFont font = read_font_record(in_);
            const std::uint32_t flags = in_.u32();
            const std::int16_t n = in_.i16();
            const std::string text = in_.text(n);
            TextBlock* b = new_text_block(doc_.pool, n < 0 ? 0 : n);
            if (!b) raise_engine_error(kErrInsufficientMemory);
            std::memcpy(b->text, text.data(), text.size());
            b->cx = x;
            b->cy = y;
            b->x = static_cast<std::int32_t>(std::lround(x));
            b->y = static_cast<std::int32_t>(std::lround(y));
            b->nominal_font = font;
            b->font = font;
            b->flags = flags;
            b->object_id = doc_.NextObjectId();
            if (owner) {
                if (owner->text_block) damaged("a second text block of one tree node", at);
                b->prev = owner;
                owner->text_block = b;
            } else {
                b->prev = doc_.block_last;
                if (doc_.block_last)
                    doc_.block_last->next = b;
                else
                    doc_.block_first = b;
                doc_.block_last = b;
            }
            break;
        }
        case kRecGetPay:
            need_tree(at)->get_pay = copy(owned_text());
            break;
        case kRecTolerance:
            need_tree(at)->risk_tolerance = copy(owned_text());
            break;
        case kRecUtility: {
            TreeNode* t = need_tree(at);
            in_.u32();
            const std::int16_t n = in_.i16();
            if (n < 0) damaged("a negative text length", at);
            const auto* p = in_.take(static_cast<std::size_t>(n) + 2);
            const char* first = reinterpret_cast<const char*>(p);
            const std::size_t a = strnlen(first, static_cast<std::size_t>(n) + 2);
            if (a > static_cast<std::size_t>(n))
                damaged("a utility function without its two texts", at);
            t->utility = static_cast<char*>(
                pool_alloc_checked(doc_.pool, static_cast<std::uint32_t>(n) + 2));
            std::memcpy(t->utility, p, static_cast<std::size_t>(n) + 2);
            t->utility[n + 1] = '\0';
            t->utility[a] = '\0';
            break;
        }
        case kRecTreeText: {
            TreeNode* t = need_tree(at);
            const std::string text = owned_text();
            show_warning("Tree node annotations are no longer supported");
            t->extra_text = copy(text);
            break;
        }
        default:
            damaged("an unknown record type " + std::to_string(type), at);
        }
        (void)version_;
    }

    void finish() {
        if (strategy_seen_) {
            auto owner = nodes_.find(strategy_owner_);
            if (owner == nodes_.end() || owner->second->kind != kDecisionNode)
                damaged("a strategy table whose node is not in the file", in_.pos());
            doc_.strategy.node = owner->second;
            owner->second->role_flags |= 0x100;
            for (std::size_t k = 0; k < strategy_columns_.size(); ++k) {
                auto c = nodes_.find(strategy_columns_[k]);
                if (c == nodes_.end() || c->second->kind != kDecisionNode)
                    damaged("a strategy table column that is not in the file", in_.pos());
                doc_.strategy.columns[k] = c->second;
                c->second->role_flags |= 0x200;
            }
        }
        for (auto& [node, size] : item_sizes_)
            if (size != static_cast<std::size_t>(node->table_entries[1]) * kItemSize)
                damaged("an item table that does not match its values", in_.pos());
        // Parents and performed subtrees; children stay sorted by falling y.
        for (TreeNode* t = doc_.tree_first; t; t = t->next) {
            const auto [parent_id, perform_id] = tree_links_[t];
            if (parent_id) {
                auto p = trees_.find(parent_id);
                if (p == trees_.end() || p->second == t)
                    damaged("a tree node whose parent is not in the file", in_.pos());
                insert_child(p->second, t);
            }
            if (perform_id) {
                auto p = trees_.find(perform_id);
                if (p == trees_.end())
                    damaged("a tree node whose subtree is not in the file", in_.pos());
                TreeNode* root = p->second;
                t->perform = root;
                t->perform_prev = nullptr;
                t->perform_next = root->performed_by;
                if (root->performed_by) root->performed_by->perform_prev = t;
                root->performed_by = t;
            }
        }
        for (TreeNode* t = doc_.tree_first; t; t = t->next)
            for (TreeNode* a = t->parent; a; a = a->parent)
                if (a == t) damaged("a tree whose parents form a loop", in_.pos());
        if (empty_table0_)
            for (ModelNode* c = doc_.node_first[kChanceNode]; c; c = c->next) {
                if (!c->tables[0] || c->table_entries[0] != 0) continue;
                std::int64_t expected = c->state_count;
                for (ModelArc* a = c->first_in_arc; a; a = a->in_next)
                    expected *= a->from->state_count;
                std::uint32_t first = 0;
                if (c->table_bytes[0] >= 4) std::memcpy(&first, c->tables[0], 4);
                if (expected > 0 && first == expected * 4 &&
                    decode_string_table(c->tables[0], static_cast<std::int32_t>(expected),
                                        c->table_bytes[0])) {
                    c->table_entries[0] = static_cast<std::int32_t>(expected);
                } else {
                    pool_free(doc_.pool, c->tables[0]);
                    c->tables[0] = nullptr;
                    c->table_entries[0] = c->table_bytes[0] = 0;
                }
            }
    }

    void insert_child(TreeNode* parent, TreeNode* t) {
        t->parent = parent;
        TreeNode* before = parent->first_child;
        TreeNode* last = nullptr;
        while (before && before->iy > t->iy) {
            last = before;
            before = before->next_sibling;
        }
        t->next_sibling = before;
        t->prev_sibling = last;
        if (before) before->prev_sibling = t;
        if (last)
            last->next_sibling = t;
        else
            parent->first_child = t;
    }

    CDrawDoc& doc_;
    In& in_;
    int version_;
    ModelNode* node_ = nullptr;
    ModelArc* arc_ = nullptr;
    TreeNode* tree_ = nullptr;
    bool strategy_seen_ = false;
    bool lotus_seen_ = false;
    bool empty_table0_ = false;
    std::uint32_t strategy_owner_ = 0;
    std::vector<std::uint32_t> strategy_columns_;
    std::unordered_map<std::uint32_t, ModelNode*> nodes_;
    std::unordered_map<std::uint32_t, TreeNode*> trees_;
    std::unordered_map<std::uint32_t, LinkSource*> sources_;
    std::unordered_map<TreeNode*, std::pair<std::uint32_t, std::uint32_t>> tree_links_;
    std::unordered_map<ModelNode*, std::size_t> item_sizes_;
};

}  // namespace

std::size_t read_model_records(CDrawDoc& doc, const unsigned char* data, std::size_t size,
                               int version) {
    In in(data, size);
    try {
        Reader(doc, in, version).run();
    } catch (...) {
        doc.ReleaseContents();
        throw;
    }
    return in.pos();
}

void write_model_file(CDrawDoc& doc, const std::string& path, int version) {
    if (doc.NodeCount() == 0 && !doc.arc_first && !doc.block_first && !doc.tree_first) return;
    const std::vector<unsigned char> bytes = write_model_records(doc, version);
    const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (const int error = write_file_atomic(path, data); error != 0) {
        if (error == ENOSPC || error == EDQUOT || error == EFBIG) raise_disk_full(path);
        raise_file_error(path, error);
    }
}

void read_model_file(CDrawDoc& doc, const std::string& path) {
    std::string bytes;
    if (const int error = read_whole_file(path, bytes); error != 0) raise_file_error(path, error);
    read_model_records(doc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 5);
}

}  // namespace jov
