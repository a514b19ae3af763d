// The .xlsx/.xlsm reader. The package is read into memory and opened with libzip; each part is
// parsed by libxml2 with network access off, no entity substitution and no document type
// allowed. The worksheets and the shared strings, the large parts, are parsed as a stream of
// events in the pieces the package inflates, into a compact form; the small parts as trees.
// Parts are found through the package's relationships. Every cell, string table, reference
// table and name becomes a record in the wide form handed to the model's routines, as the .xls
// reader does with records read from a stream.
#include "spreadsheet/workbook/xlsx_reader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <zip.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/pump.h"
#include "platform/files.h"
#include "spreadsheet/workbook/xlsx_formula.h"

namespace jov {

namespace {

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kDocRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::uint16_t kOptionsChartSheet = 0x0200;
constexpr std::uint16_t kNameBuiltIn = 0x0020;
constexpr std::uint16_t kFormulaSharedBit = 0x0008;
constexpr std::uint32_t kExpFormulaLength = 35;

}  // namespace

// ---- The package -----------------------------------------------------------------------------------

struct XlsxPackage::Impl {
    Layout layout;
    std::string bytes;
    zip_t* zip = nullptr;
    std::uint64_t total_read = 0;
    std::uint64_t part_limit = kMaxPartBytes;
    std::uint64_t package_limit = kMaxPackageBytes;
    ~Impl() {
        if (zip) zip_discard(zip);
    }
    // Opens a part for reading once it is found, its size is declared and it keeps within the
    // bounds on one part and on all parts read; counts its size as read and gives it.
    zip_file_t* open_part(WorkbookModel& m, const std::string& part, std::uint64_t& size);
};

XlsxPackage::XlsxPackage() : impl_(std::make_unique<Impl>()) {}
XlsxPackage::~XlsxPackage() = default;
XlsxPackage::Layout& XlsxPackage::layout() { return impl_->layout; }

void XlsxPackage::open_file(WorkbookModel& m, const std::string& path) {
    std::string text;
    int err = read_whole_file(path, text, kMaxPackageFile);
    if (err == EFBIG) raise_invalid_workbook(m);
    if (err != 0) raise_read_error(path, err);
    open_text(m, std::move(text));
}

void XlsxPackage::open_bytes(WorkbookModel& m, std::vector<std::uint8_t> bytes) {
    if (bytes.size() > kMaxPackageFile) raise_invalid_workbook(m);
    open_text(m, std::string(bytes.begin(), bytes.end()));
}

void XlsxPackage::open_text(WorkbookModel& m, std::string bytes) {
    if (bytes.size() > kMaxPackageFile) raise_invalid_workbook(m);
    impl_->bytes = std::move(bytes);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src =
        zip_source_buffer_create(impl_->bytes.data(), impl_->bytes.size(), 0, &error);
    if (!src) {
        zip_error_fini(&error);
        raise_invalid_workbook(m);
    }
    impl_->zip = zip_open_from_source(src, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!impl_->zip) {
        zip_source_free(src);
        raise_invalid_workbook(m);
    }
}

void XlsxPackage::set_limits(std::uint64_t part_bytes, std::uint64_t package_bytes) {
    impl_->part_limit = part_bytes;
    impl_->package_limit = package_bytes;
}

bool XlsxPackage::has(const std::string& part) const {
    return impl_->zip && zip_name_locate(impl_->zip, part.c_str(), ZIP_FL_NOCASE) >= 0;
}

namespace {

// Closes a part's reader on every way out.
struct ZipFileGuard {
    zip_file_t* f;
    ~ZipFileGuard() {
        if (f) zip_fclose(f);
    }
};

}  // namespace

zip_file_t* XlsxPackage::Impl::open_part(WorkbookModel& m, const std::string& part, std::uint64_t& size) {
    zip_int64_t index = zip ? zip_name_locate(zip, part.c_str(), ZIP_FL_NOCASE) : -1;
    if (index < 0) raise_invalid_workbook(m);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        raise_invalid_workbook(m);
    if (st.size > part_limit || total_read + st.size > package_limit) raise_invalid_workbook(m);
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    if (!f) raise_invalid_workbook(m);
    total_read += st.size;
    size = st.size;
    return f;
}

void XlsxPackage::read_pieces(WorkbookModel& m, const std::string& part,
                              const std::function<bool(const char*, std::size_t)>& sink) {
    std::uint64_t left = 0;
    ZipFileGuard f{impl_->open_part(m, part, left)};
    constexpr std::size_t kPiece = 256 * 1024;
    std::vector<char> buffer(kPiece);
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        zip_int64_t got = zip_fread(f.f, buffer.data(), want);
        if (got <= 0) raise_invalid_workbook(m);
        left -= static_cast<std::uint64_t>(got);
        if (!sink(buffer.data(), static_cast<std::size_t>(got))) return;
    }
    // A part that holds more than its directory entry says is refused, not read on.
    char probe;
    if (zip_fread(f.f, &probe, 1) != 0) raise_invalid_workbook(m);
    sink(buffer.data(), 0);
}

std::vector<std::uint8_t> XlsxPackage::read(WorkbookModel& m, const std::string& part) {
    std::uint64_t size = 0;
    ZipFileGuard f{impl_->open_part(m, part, size)};
    std::vector<std::uint8_t> out;
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        raise_engine_error(kErrInsufficientMemory);
    }
    zip_int64_t got = size ? zip_fread(f.f, out.data(), size) : 0;
    std::uint8_t probe;
    // A part that holds more than its directory entry says is refused, not read on.
    zip_int64_t more = got == static_cast<zip_int64_t>(size) ? zip_fread(f.f, &probe, 1) : 0;
    if (got != static_cast<zip_int64_t>(size) || more != 0) raise_invalid_workbook(m);
    return out;
}

namespace {

// ---- XML parts -------------------------------------------------------------------------------------

std::string base_name(const std::string& part) {
    std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? part : part.substr(slash + 1);
}

// One parsed part with its XPath context (prefix x bound to the part's namespace).
class XmlPart {
public:
    XmlPart(WorkbookModel& m, XlsxPackage& package, const std::string& part, const char* ns,
            const char* failure_name = nullptr) {
        std::vector<std::uint8_t> bytes = package.read(m, part);
        if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) raise_invalid_workbook(m);
        doc_ = xmlReadMemory(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<int>(bytes.size()), nullptr, nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc_) {
            std::string text = failure_name ? std::string("Failed to load DOM from: ") + failure_name
                                            : "Failed to load DOM from: " + base_name(part) + ".";
            raise_error_text(text);
        }
        // Parts of a package never declare a document type; one that does is refused, so that
        // no entity of it is ever expanded.
        if (doc_->intSubset || doc_->extSubset) {
            free();
            raise_invalid_workbook(m);
        }
        ctx_ = xmlXPathNewContext(doc_);
        if (!ctx_ || xmlXPathRegisterNs(ctx_, BAD_CAST "x", BAD_CAST ns) != 0) {
            free();
            raise_engine_error(kErrInsufficientMemory);
        }
    }
    ~XmlPart() { free(); }
    XmlPart(const XmlPart&) = delete;
    XmlPart& operator=(const XmlPart&) = delete;

    // The first node the query selects, or null.
    xmlNodePtr first(const char* query) {
        xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST query, ctx_);
        xmlNodePtr node = nullptr;
        if (r && r->nodesetval && r->nodesetval->nodeNr > 0) node = r->nodesetval->nodeTab[0];
        if (r) xmlXPathFreeObject(r);
        return node;
    }

private:
    void free() {
        if (ctx_) xmlXPathFreeContext(ctx_);
        if (doc_) xmlFreeDoc(doc_);
        ctx_ = nullptr;
        doc_ = nullptr;
    }
    xmlDocPtr doc_ = nullptr;
    xmlXPathContextPtr ctx_ = nullptr;
};

// The leading decimal integer of a text (blanks skipped, an optional sign).
std::int64_t leading_int(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::int64_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && value < (1ll << 40))
        value = value * 10 + (s[i++] - '0');
    return neg ? -value : value;
}

// A no-namespace attribute's value among libxml2's five pointers per attribute (local name,
// prefix, namespace, value, value end); false when it is missing.
bool attribute_of(int count, const xmlChar** a, const char* name, std::string_view& value) {
    for (int i = 0; i < count; ++i, a += 5) {
        // A prefix without a namespace leaves the prefix in the name, as the tree keeps it.
        if (a[1] || a[2] || std::strcmp(reinterpret_cast<const char*>(a[0]), name) != 0) continue;
        value = std::string_view(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
        return true;
    }
    return false;
}

// A part parsed as a stream of events (libxml2's SAX2 push parser over the pieces the package
// inflates), with network access off and no entity but the predefined ones: a document type is
// refused before anything of it is used. Handlers never throw through the parser; they record
// an invalid part and stop it, and parse() raises once the parser has returned.
class StreamedPart {
public:
    virtual ~StreamedPart() = default;

    void parse(WorkbookModel& m, XlsxPackage& package, const std::string& part) {
        xmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &StreamedPart::on_start;
        sax.endElementNs = &StreamedPart::on_end;
        sax.characters = &StreamedPart::on_text;
        sax.ignorableWhitespace = &StreamedPart::on_text;
        sax.cdataBlock = &StreamedPart::on_text;
        sax.internalSubset = &StreamedPart::on_document_type;
        sax.serror = &StreamedPart::on_error;
        ctxt_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
        if (!ctxt_) raise_engine_error(kErrInsufficientMemory);
        struct Guard {
            xmlParserCtxtPtr& c;
            ~Guard() {
                xmlFreeParserCtxt(c);
                c = nullptr;
            }
        } guard{ctxt_};
        xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        bool broken = false;
        package.read_pieces(m, part, [&](const char* p, std::size_t n) {
            // Only a fault of form ends the reading (a namespace fault leaves a readable tree).
            xmlParseChunk(ctxt_, p, static_cast<int>(n), n == 0 ? 1 : 0);
            if (invalid_ || stopped_) return false;
            if (!ctxt_->wellFormed) {
                broken = true;
                return false;
            }
            return true;
        });
        if (invalid_) raise_invalid_workbook(m);
        if (stopped_) return;
        if (broken || !ctxt_->wellFormed) raise_error_text("Failed to load DOM from: " + base_name(part) + ".");
    }

protected:
    // One element's start: its local name, its namespace (null for none) and its attributes
    // (libxml2's five pointers each: local name, prefix, namespace, value, value end).
    virtual void start(const char* name, const xmlChar* ns, int count, const xmlChar** attributes) = 0;
    virtual void end() {}
    virtual void text(const char*, std::size_t) {}

    // Refuses the part (raised by parse()).
    void refuse() {
        invalid_ = true;
        xmlStopParser(ctxt_);
    }
    bool stopped() const { return stopped_; }
    // Ends the reading early with what was read.
    void stop() {
        stopped_ = true;
        xmlStopParser(ctxt_);
    }


private:
    static void on_start(void* self, const xmlChar* name, const xmlChar* prefix, const xmlChar* ns, int,
                         const xmlChar**, int count, int, const xmlChar** attributes) {
        auto* p = static_cast<StreamedPart*>(self);
        if (p->invalid_ || p->stopped_) return;
        if (prefix && !ns) {
            // An undeclared prefix stays part of the element's name, as the tree keeps it.
            std::string qualified = std::string(reinterpret_cast<const char*>(prefix)) + ":" +
                                    reinterpret_cast<const char*>(name);
            p->start(qualified.c_str(), ns, count, attributes);
            return;
        }
        p->start(reinterpret_cast<const char*>(name), ns, count, attributes);
    }
    static void on_end(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
        auto* p = static_cast<StreamedPart*>(self);
        if (!p->invalid_ && !p->stopped_) p->end();
    }
    static void on_text(void* self, const xmlChar* text, int length) {
        auto* p = static_cast<StreamedPart*>(self);
        if (!p->invalid_ && !p->stopped_ && length > 0)
            p->text(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }
    static void on_document_type(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
        static_cast<StreamedPart*>(self)->refuse();
    }
    static void on_error(void*, xmlErrorPtr) {}

    xmlParserCtxtPtr ctxt_ = nullptr;
    bool invalid_ = false;
    bool stopped_ = false;
};

bool is_element(xmlNodePtr n, const char* name) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

std::vector<xmlNodePtr> child_elements(xmlNodePtr parent, const char* name = nullptr) {
    std::vector<xmlNodePtr> out;
    if (!parent) return out;
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && (!name || xmlStrcmp(c->name, BAD_CAST name) == 0))
            out.push_back(c);
    return out;
}

xmlNodePtr first_child(xmlNodePtr parent, const char* name) {
    if (!parent) return nullptr;
    for (xmlNodePtr c = parent->children; c; c = c->next)
        if (is_element(c, name)) return c;
    return nullptr;
}

// The text of an attribute held in the tree (one text child, the usual case), or null when the
// attribute is missing; `owned` receives the text when it had to be put together.
const char* attribute_view(xmlNodePtr n, const char* name, std::string& owned, const char* ns = nullptr) {
    for (xmlAttrPtr a = n->properties; a; a = a->next) {
        if (xmlStrcmp(a->name, BAD_CAST name) != 0) continue;
        if (ns ? !(a->ns && xmlStrcmp(a->ns->href, BAD_CAST ns) == 0) : a->ns != nullptr) continue;
        xmlNodePtr t = a->children;
        if (!t) return "";
        if (!t->next && t->type == XML_TEXT_NODE && t->content)
            return reinterpret_cast<const char*>(t->content);
        xmlChar* v = xmlNodeListGetString(n->doc, t, 1);
        owned = v ? reinterpret_cast<const char*>(v) : "";
        if (v) xmlFree(v);
        return owned.c_str();
    }
    return nullptr;
}

// An attribute's value; `found` tells whether it is there.
std::string attribute(xmlNodePtr n, const char* name, bool* found = nullptr, const char* ns = nullptr) {
    std::string owned;
    const char* v = attribute_view(n, name, owned, ns);
    if (found) *found = v != nullptr;
    return v ? std::string(v) : std::string();
}


// The leading decimal integer of a text (blanks skipped, an optional sign); `fallback` when the
// attribute is missing.
std::int64_t attribute_int(xmlNodePtr n, const char* name, std::int64_t fallback, bool* found = nullptr) {
    std::string owned;
    const char* v = attribute_view(n, name, owned);
    if (found) *found = v != nullptr;
    if (!v) return fallback;
    std::string_view s = v;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::int64_t value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && value < (1ll << 40))
        value = value * 10 + (s[i++] - '0');
    return neg ? -value : value;
}

std::string node_text(xmlNodePtr n) {
    if (!n) return {};
    if (n->children && !n->children->next && n->children->type == XML_TEXT_NODE && n->children->content)
        return reinterpret_cast<const char*>(n->children->content);
    if (!n->children) return {};
    xmlChar* v = xmlNodeGetContent(n);
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// ---- Relationships ---------------------------------------------------------------------------------

struct Relationship {
    std::string id;
    std::string type;
    std::string target;  // resolved part name
};

// The folder of a part ("xl/" for "xl/workbook.xml").
std::string folder_of(const std::string& part) {
    std::size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// A target taken against the source's folder, "." and ".." resolved; empty when it climbs out.
std::string resolve_target(const std::string& folder, const std::string& target) {
    std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "/" : "") + parts[k];
    return out;
}

// The relationships of a part. `listed`, when given, receives the number of elements the
// relationships part holds (0 without the part); a part whose root is not Relationships is
// refused then.
std::vector<Relationship> read_relationships(WorkbookModel& m, XlsxPackage& package,
                                             const std::string& part, std::size_t* listed = nullptr) {
    std::vector<Relationship> out;
    if (listed) *listed = 0;
    std::string rels = folder_of(part) + "_rels/" + base_name(part) + ".rels";
    if (!package.has(rels)) return out;
    XmlPart x(m, package, rels, kRelNs,
              part == "xl/workbook.xml" ? "workbook.xml.rels" : nullptr);
    xmlNodePtr root = x.first("/x:Relationships");
    if (listed) {
        if (!root) raise_invalid_workbook(m);
        *listed = child_elements(root).size();
    }
    for (xmlNodePtr r : child_elements(root, "Relationship")) {
        if (attribute(r, "TargetMode") == "External") continue;
        Relationship rel;
        rel.id = attribute(r, "Id");
        rel.type = attribute(r, "Type");
        rel.target = resolve_target(folder_of(part), attribute(r, "Target"));
        if (rel.id.empty() || rel.target.empty()) raise_invalid_workbook(m);
        out.push_back(std::move(rel));
    }
    return out;
}

bool type_is(const std::string& type, const char* tail) {
    std::size_t n = std::strlen(tail);
    return type.size() >= n && type.compare(type.size() - n, n, tail) == 0;
}

const Relationship* find_relationship(const std::vector<Relationship>& rels, const std::string& id) {
    for (const Relationship& r : rels)
        if (r.id == id) return &r;
    return nullptr;
}

// ---- Records into the model -------------------------------------------------------------------------

void put_record(WorkbookModel& m, std::uint16_t type, std::uint32_t length) {
    m.record_type = type;
    m.record_length = length;
}

// Clears the first bytes of the record buffer: the headers of the records built here (every
// field a record does not set reads zero).
void clear_record(WorkbookModel& m, std::size_t bytes = 64) { std::memset(m.record, 0, bytes); }

// ---- Dimensions --------------------------------------------------------------------------------------

// Rows and columns a worksheet needs: its dimension, or, without one (or with the bare "A1"
// some writers put on any sheet), the extent of its cells. Scanned as the part streams by; the
// reading ends at the dimension.
struct ExtentScan {
    enum Step { Go, Refuse, Dimension };
    std::int64_t rows = 0, columns = 0;

    Step start(const char* name, int count, const xmlChar** a) {
        std::string_view v;
        if (std::strcmp(name, "dimension") == 0) {
            if (!attribute_of(count, a, "ref", v)) return Refuse;
            if (v == "A1") return Go;
            std::size_t colon = v.find(':');
            std::string_view corner = colon == std::string_view::npos ? v : v.substr(colon + 1);
            std::int32_t rr, cc;
            if (!parse_a1_cell_ref(corner, true, rr, cc)) return Refuse;
            rows = rr + 1;
            columns = cc + 1;
            return Dimension;
        }
        if (std::strcmp(name, "row") == 0) {
            if (attribute_of(count, a, "r", v)) {
                row_ = std::strtoll(std::string(v).c_str(), nullptr, 10);
            } else {
                ++row_;
            }
            if (row_ < 1 || row_ > kMaxRows) return Refuse;
            max_row_ = std::max(max_row_, row_);
            col_ = 0;
        } else if (std::strcmp(name, "c") == 0) {
            if (attribute_of(count, a, "r", v)) {
                std::int32_t rr = 0, cc = 0;
                if (!parse_a1_cell_ref(v, false, rr, cc)) return Refuse;
                col_ = cc + 1;
            } else {
                ++col_;
            }
            if (col_ > kMaxColumns) return Refuse;
            max_col_ = std::max(max_col_, col_);
        } else if (std::strcmp(name, "f") == 0) {
            // A formula block reaches as far as its range.
            if (attribute_of(count, a, "ref", v)) {
                std::size_t colon = v.find(':');
                std::int32_t rr = 0, cc = 0;
                if (colon != std::string_view::npos && parse_a1_cell_ref(v.substr(colon + 1), true, rr, cc)) {
                    max_row_ = std::max<std::int64_t>(max_row_, rr + 1);
                    max_col_ = std::max<std::int64_t>(max_col_, cc + 1);
                }
            }
        }
        rows = max_row_;
        columns = max_col_;
        return Go;
    }

private:
    std::int64_t row_ = 0, col_ = 0, max_row_ = 0, max_col_ = 0;
};

// ---- External workbooks ------------------------------------------------------------------------------

// Sheet names of an external link part; returns the count.
std::int32_t read_external_sheet_names(WorkbookModel& m, XmlPart& x, int book) {
    xmlNodePtr names = x.first("//x:sheetNames");
    std::int32_t count = 0;
    for (xmlNodePtr n : child_elements(names, "sheetName")) {
        std::string val = attribute(n, "val");
        if (val.empty()) raise_invalid_workbook(m);
        std::string display = "[" + std::to_string(book) + "]" + val;
        std::string ident = "[" + std::to_string(book) + "]" + identifier_form(val);
        m.external_display.push_back(display);
        m.external_ident.push_back(ident);
        std::size_t at = 0;
        while (at < m.external_rewrite_read.size() &&
               m.external_rewrite_read[at].size() >= display.size())
            ++at;
        m.external_rewrite_read.insert(m.external_rewrite_read.begin() + static_cast<std::ptrdiff_t>(at), display);
        m.external_rewrite_ident.insert(m.external_rewrite_ident.begin() + static_cast<std::ptrdiff_t>(at), ident);
        ++count;
    }
    return count;
}

// One cached value item of an external cell.
void external_item(std::vector<std::uint8_t>& out, xmlNodePtr c) {
    std::string t = attribute(c, "t");
    xmlNodePtr v = first_child(c, "v");
    std::string text = v ? node_text(v) : "0";
    if (t == "str") {
        if (!v) {
            put_number_item(out, 0);
        } else if (!put_string_item(out, text)) {
            put_error_item(out, kErrorNa);
        }
    } else if (t == "b") {
        put_bool_item(out, std::strtol(text.c_str(), nullptr, 10) != 0);
    } else if (t == "e") {
        put_error_item(out, error_code_of(text));
    } else {
        double d = 0;
        std::from_chars(text.data(), text.data() + text.size(), d);
        put_number_item(out, d);
    }
}

// Cached rows of the external sheets into the book's chains: consecutive columns of a row form
// one cached row (last column, first column, row as int32, then the items).
void read_external_cells(WorkbookModel& m, XmlPart& x, SupBookEntry* book) {
    xmlNodePtr set = x.first("//x:sheetDataSet");
    if (!set) raise_invalid_workbook(m);
    std::vector<xmlNodePtr> datas = child_elements(set, "sheetData");
    for (std::size_t i = 0; i < datas.size(); ++i) {
        std::int64_t id = attribute_int(datas[i], "sheetId", static_cast<std::int64_t>(i));
        if (id < 0 || id >= book->sheet_count) raise_invalid_workbook(m);
        CrnEntry** tail = &book->cached[id];
        while (*tail) tail = &(*tail)->next;
        std::int64_t row = 0;
        for (xmlNodePtr r : child_elements(datas[i], "row")) {
            bool has_r = false;
            std::int64_t rv = attribute_int(r, "r", 0, &has_r);
            row = has_r ? rv : row + 1;
            if (row < 1 || row > kMaxRows) raise_invalid_workbook(m);
            std::vector<std::uint8_t> items;
            std::int32_t first = -1, last = -1;
            auto flush = [&]() {
                if (first < 0) return;
                std::uint32_t length = 12 + static_cast<std::uint32_t>(items.size());
                auto* e = new (model_alloc(m, sizeof(CrnEntry) + length)) CrnEntry();
                e->length = length;
                put_le32(e->body(), static_cast<std::uint32_t>(last));
                put_le32(e->body() + 4, static_cast<std::uint32_t>(first));
                put_le32(e->body() + 8, static_cast<std::uint32_t>(row - 1));
                std::memcpy(e->body() + 12, items.data(), items.size());
                *tail = e;
                tail = &e->next;
                items.clear();
                first = last = -1;
            };
            std::int32_t col = -1;
            for (xmlNodePtr c : child_elements(r, "cell")) {
                std::string ref = attribute(c, "r");
                if (!ref.empty()) {
                    std::int32_t rr;
                    if (!parse_a1_cell_ref(ref, false, rr, col)) raise_invalid_workbook(m);
                } else {
                    ++col;
                }
                if (first >= 0 && col != last + 1) flush();
                if (first < 0) first = col;
                last = col;
                external_item(items, c);
            }
            flush();
        }
    }
}

// ---- Shared strings ----------------------------------------------------------------------------------

// The shared string table as it streams by: the root sst of the main namespace, the text of
// each of its si items (their t elements and those of their runs; readings are left out).
class SharedStringsReader : public StreamedPart {
public:
    bool root = false;
    std::string_view unique, count;  // into `attributes`
    bool has_unique = false, has_count = false;
    std::string texts;
    std::vector<std::size_t> ends;  // where each item's text ends in `texts`

protected:
    void start(const char* name, const xmlChar* ns, int n, const xmlChar** a) override {
        ++depth_;
        if (depth_ == 1) {
            root = ns && std::strcmp(name, "sst") == 0 && xmlStrcmp(ns, BAD_CAST kMainNs) == 0;
            std::string_view v;
            if ((has_unique = attribute_of(n, a, "uniqueCount", v))) attributes_[0] = v;
            if ((has_count = attribute_of(n, a, "count", v))) attributes_[1] = v;
            unique = attributes_[0];
            count = attributes_[1];
        } else if (!root || capture_) {
            return;
        } else if (depth_ == 2) {
            item_ = std::strcmp(name, "si") == 0;
        } else if (item_ && depth_ == 3) {
            if (std::strcmp(name, "t") == 0) capture_ = depth_;
            run_ = std::strcmp(name, "r") == 0;
        } else if (item_ && run_ && depth_ == 4 && std::strcmp(name, "t") == 0) {
            capture_ = depth_;
        }
    }
    void end() override {
        if (depth_ == capture_) capture_ = 0;
        if (depth_ == 3) run_ = false;
        if (depth_ == 2 && item_) {
            ends.push_back(texts.size());
            item_ = false;
        }
        --depth_;
    }
    void text(const char* p, std::size_t n) override {
        if (capture_) texts.append(p, n);
    }

private:
    int depth_ = 0, capture_ = 0;
    bool item_ = false, run_ = false;
    std::string attributes_[2];
};

void read_shared_strings(WorkbookModel& m, XlsxPackage& package, const std::string& part) {
    if (part.empty() || !package.has(part)) return;
    SharedStringsReader x;
    x.parse(m, package, part);
    if (!x.root || x.ends.empty()) return;
    const std::size_t items = x.ends.size();
    bool has_unique = x.has_unique, has_count = x.has_count;
    std::int64_t unique = has_unique ? leading_int(x.unique) : 0;
    std::int64_t count = has_count ? leading_int(x.count) : 0;
    if ((has_unique && unique != static_cast<std::int64_t>(items)) || count < 0 ||
        unique < 0 || items > static_cast<std::size_t>(INT32_MAX / 4))
        raise_invalid_workbook(m);
    auto text_of = [&](std::size_t i) {
        std::size_t from = i ? x.ends[i - 1] : 0;
        return std::string_view(x.texts).substr(from, x.ends[i] - from);
    };
    std::uint64_t total = 8;
    pump_state.theRunStatus.SetRange(static_cast<double>(items), 0);
    for (std::size_t i = 0; i < items; ++i) {
        std::size_t size = text_of(i).size();
        if (size > 0xFFFF) raise_invalid_workbook(m);
        total += size + 3;
    }
    if (total > kPoolMaxChunk) raise_engine_error(kErrInsufficientMemory);
    auto* body = static_cast<std::uint8_t*>(model_alloc(m, total));
    auto** strings = static_cast<std::uint8_t**>(model_alloc(m, sizeof(std::uint8_t*) * items));
    put_le32(body, static_cast<std::uint32_t>(has_count ? count : static_cast<std::int64_t>(items)));
    put_le32(body + 4, static_cast<std::uint32_t>(items));
    std::uint8_t* p = body + 8;
    for (std::size_t i = 0; i < items; ++i) {
        std::string_view t = text_of(i);
        strings[i] = p;
        put_le16(p, static_cast<std::uint16_t>(t.size()));
        p[2] = 0;
        std::memcpy(p + 3, t.data(), t.size());
        p += 3 + t.size();
    }
    m.sst.body = body;
    m.sst.body_length = static_cast<std::uint32_t>(total);
    m.sst.strings = strings;
    m.sst.unique_count = static_cast<std::int32_t>(items);
    m.sst.total_count = static_cast<std::int32_t>(has_count ? count : static_cast<std::int64_t>(items));
    m.has_sst = true;
}

// ---- Defined names -----------------------------------------------------------------------------------

void read_defined_names(WorkbookModel& m, XmlPart& x) {
    xmlNodePtr defined = x.first("//x:definedNames");
    std::vector<xmlNodePtr> elements = child_elements(defined, "definedName");
    if (elements.empty()) return;
    struct Pass1 {
        std::string full;
        bool built_in;
        std::int64_t local;
    };
    std::vector<Pass1> names;
    std::vector<std::string> full_names;
    auto& status = pump_state.theRunStatus;
    status.SetRange(2.0 * static_cast<double>(elements.size()), 0);
    for (xmlNodePtr e : elements) {
        std::string name = attribute(e, "name");
        if (name.empty() || name.size() > 255) raise_invalid_workbook(m);
        bool built_in = name.compare(0, 6, "_xlnm.") == 0;
        std::int64_t local = attribute_int(e, "localSheetId", -1);
        std::string full = name;
        if (local >= 0) {
            if (local >= static_cast<std::int64_t>(m.sheet_names_ident.size())) raise_invalid_workbook(m);
            full = m.sheet_names_ident[static_cast<std::size_t>(local)] + "_" + name;
        } else if (local < -1) {
            raise_invalid_workbook(m);
        }
        if (full.size() > 255) raise_invalid_workbook(m);
        names.push_back({full, built_in, local});
        full_names.push_back(full);
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Pass1& n = names[i];
        CompiledFormula f;
        bool failed = false;
        if (!n.built_in) {
            FormulaSite site;
            site.names = &full_names;
            site.name_text = n.full;
            if (xlsx_compile_formula(m, site, node_text(elements[i]), f) == kFormulaNotImplemented) {
                failed = true;
                f.extra.clear();
                f.tokens = m.options.replace_with_zero ? std::vector<std::uint8_t>{kPtgInt, 0, 0}
                                                       : std::vector<std::uint8_t>{kPtgErr, kErrorNa};
            }
        }
        std::vector<std::uint8_t> formula = f.tokens;
        formula.insert(formula.end(), f.extra.begin(), f.extra.end());
        std::uint16_t flags = 0;
        std::string text;
        if (n.built_in) {
            flags = kDefSpecial;
            text = n.full;
            if (!std::isalnum(static_cast<unsigned char>(text[0]))) flags |= kDefOddFirst;
        } else {
            text = identifier_form(n.full);
            if (m.options.lower_case)
                for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            text = unique_definition_identifier(m, text);
            if (n.local < 0 && !std::isalnum(static_cast<unsigned char>(n.full[0]))) flags |= kDefOddFirst;
        }
        if (failed) flags |= kDefNotImplemented;
        if (n.local >= 0) flags |= kDefSheetLocal;
        append_name_definition(m, n.built_in ? kNameBuiltIn : 0, 0, text,
                               static_cast<std::uint16_t>(f.tokens.size()), formula.data(),
                               static_cast<std::uint32_t>(formula.size()), flags);
        m.definition_names_read.push_back(n.full);
        status.SetPosition(static_cast<double>(elements.size() + i));
    }
    status.SetPosition(2.0 * static_cast<double>(elements.size()));
}

// ---- Cells -----------------------------------------------------------------------------------------

// Where a text lies in a sheet's text store; `at` is kAbsent for a missing attribute or element.
struct Slice {
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
    std::uint32_t at = kAbsent;
    std::uint32_t size = 0;
    bool present() const { return at != kAbsent; }
};

// What the cell reading needs of one <c> element.
struct RawCell {
    Slice r, t;
    Slice value;                // the first <v>, or for an inline string the text of the first <is>
    Slice f, f_t, f_si, f_ref;  // the first <f>: its text and its attributes
};

struct RawRow {
    Slice r;
    std::uint32_t first;  // index of its first cell
    std::uint32_t count;
};

struct RawColumn {
    Slice min, max, width;
};

// The rows of a worksheet's first sheetData and the columns of its first cols, gathered as
// the part streams by into a compact form: the texts in one store, the elements as slices of it.
// Element names are matched as the tree reading matched them: the two containers in the main
// namespace, what they hold by local name.
class SheetCollector : public StreamedPart {
public:
    // With a scan, the extent is taken as well, and the reading ends at a dimension.
    explicit SheetCollector(ExtentScan* extent = nullptr) : extent_(extent) {}
    void forget_extent() { extent_ = nullptr; }
    // Whether the whole part was read (no dimension ended it).
    bool whole() const { return !stopped(); }
    std::size_t bytes() const {
        return store.capacity() + cells.capacity() * sizeof(RawCell) + rows.capacity() * sizeof(RawRow) +
               columns.capacity() * sizeof(RawColumn);
    }

    std::string store;
    std::vector<RawRow> rows;
    std::vector<RawCell> cells;
    std::vector<RawColumn> columns;
    bool has_data = false;

    std::string_view view(Slice s) const {
        return s.present() ? std::string_view(store).substr(s.at, s.size) : std::string_view();
    }

protected:
    void start(const char* name, const xmlChar* ns, int count, const xmlChar** a) override {
        if (extent_) {
            ExtentScan::Step step = extent_->start(name, count, a);
            if (step == ExtentScan::Refuse) return refuse();
            if (step == ExtentScan::Dimension) return stop();
        }
        ++depth_;
        if (data_ == 0) {
            if (ns && std::strcmp(name, "sheetData") == 0 && xmlStrcmp(ns, BAD_CAST kMainNs) == 0) {
                data_ = depth_;
                has_data = true;
            }
        } else if (data_ > 0) {
            in_data(name, count, a);
        }
        if (cols_ == 0) {
            if (ns && std::strcmp(name, "cols") == 0 && xmlStrcmp(ns, BAD_CAST kMainNs) == 0) cols_ = depth_;
        } else if (cols_ > 0 && depth_ == cols_ + 1 && std::strcmp(name, "col") == 0) {
            RawColumn c;
            c.min = attribute_slice(count, a, "min");
            c.max = attribute_slice(count, a, "max");
            c.width = attribute_slice(count, a, "width");
            columns.push_back(c);
        }
    }

    void end() override {
        if (depth_ == capture_) {
            finish(*capturing_);
            capturing_ = nullptr;
            capture_ = 0;
        }
        if (depth_ == is_) {
            finish(cells.back().value);
            is_ = 0;
            run_ = 0;
        } else if (depth_ == run_) {
            run_ = 0;
        }
        if (depth_ == cell_) cell_ = 0;
        if (depth_ == row_) row_ = 0;
        if (depth_ == data_) data_ = -1;
        if (depth_ == cols_) cols_ = -1;
        --depth_;
    }

    void text(const char* p, std::size_t n) override {
        if (capturing_) store.append(p, n);
    }

private:
    void in_data(const char* name, int count, const xmlChar** a) {
        if (depth_ == data_ + 1) {
            if (std::strcmp(name, "row") != 0) return;
            row_ = depth_;
            rows.push_back({attribute_slice(count, a, "r"), static_cast<std::uint32_t>(cells.size()), 0});
        } else if (row_ && depth_ == row_ + 1) {
            if (std::strcmp(name, "c") != 0) return;
            if (cells.size() >= 0xFFFFFFF0u) return refuse();
            cell_ = depth_;
            RawCell c;
            c.r = attribute_slice(count, a, "r");
            c.t = attribute_slice(count, a, "t");
            inline_ = view(c.t) == "inlineStr";
            cells.push_back(c);
            ++rows.back().count;
        } else if (cell_ && depth_ == cell_ + 1) {
            RawCell& c = cells.back();
            if (std::strcmp(name, "f") == 0) {
                if (c.f.present()) return;
                c.f_t = attribute_slice(count, a, "t");
                c.f_si = attribute_slice(count, a, "si");
                c.f_ref = attribute_slice(count, a, "ref");
                capture(c.f);
            } else if (std::strcmp(name, "v") == 0) {
                if (inline_ || c.value.present()) return;
                capture(c.value);
            } else if (std::strcmp(name, "is") == 0) {
                if (!inline_ || c.value.present()) return;
                c.value.at = static_cast<std::uint32_t>(store.size());
                is_ = depth_;
            }
        } else if (is_ && !capturing_) {
            // The text of an inline string: its <t> elements and those of its runs.
            if (depth_ == is_ + 1 && std::strcmp(name, "r") == 0) {
                run_ = depth_;
            } else if ((depth_ == is_ + 1 || (run_ && depth_ == run_ + 1)) && std::strcmp(name, "t") == 0) {
                capturing_ = &spare_;
                capture_ = depth_;
            }
        }
    }

    void capture(Slice& into) {
        into.at = static_cast<std::uint32_t>(store.size());
        capturing_ = &into;
        capture_ = depth_;
    }
    void finish(Slice& s) {
        if (&s == &spare_) return;  // a part of an inline string, closed with the string
        if (store.size() >= Slice::kAbsent) return refuse();
        s.size = static_cast<std::uint32_t>(store.size() - s.at);
    }
    Slice attribute_slice(int count, const xmlChar** a, const char* name) {
        std::string_view v;
        if (!attribute_of(count, a, name, v)) return {};
        if (store.size() + v.size() >= Slice::kAbsent) {
            refuse();
            return {};
        }
        Slice s{static_cast<std::uint32_t>(store.size()), static_cast<std::uint32_t>(v.size())};
        store.append(v);
        return s;
    }

    ExtentScan* extent_;
    int depth_ = 0;
    int data_ = 0;     // depth of the sheetData; -1 once it is closed
    int cols_ = 0;     // depth of the cols; -1 once closed
    int row_ = 0, cell_ = 0, is_ = 0, run_ = 0;
    bool inline_ = false;
    Slice* capturing_ = nullptr;
    int capture_ = 0;
    Slice spare_;
};

// What the cells of the worksheets read with their extents may hold in memory together; the
// cells of the others are read again when their turn comes.
constexpr std::size_t kKeptCellsBytes = 256u << 20;

// Scans a worksheet for its extent, keeping what the scan read of its cells (when it read the
// whole part and the cells kept so far leave room) for reading the cells.
void sheet_extent(WorkbookModel& m, XlsxPackage& package, const std::string& part, std::int32_t& rows,
                  std::int32_t& columns, std::shared_ptr<void>& cells, std::size_t& kept) {
    ExtentScan extent;
    auto data = std::make_shared<SheetCollector>(&extent);
    data->parse(m, package, part);
    data->forget_extent();
    rows = static_cast<std::int32_t>(extent.rows);
    columns = static_cast<std::int32_t>(extent.columns);
    if (data->whole() && kept + data->bytes() <= kKeptCellsBytes) {
        kept += data->bytes();
        cells = std::move(data);
    }
}

// The positions already read: a set of keys with open addressing (the key plus one, zero for a
// free slot), half full at most; it grows with the positions marked, never with the sheet's size.
class PositionSet {
public:
    bool contains(std::uint64_t key) const {
        if (slots_.empty()) return false;
        for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == key + 1) return true;
            if (slots_[i] == 0) return false;
        }
    }
    // Makes room for n positions at once.
    void reserve(std::size_t n) {
        std::size_t size = slots_.empty() ? 1024 : slots_.size();
        while (size < n * 2) size *= 2;
        if (size > slots_.size()) rehash(size);
    }
    void insert(std::uint64_t key) {
        if ((count_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 1024 : slots_.size() * 2);
        for (std::size_t i = slot_of(key);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == key + 1) return;
            if (slots_[i] == 0) {
                slots_[i] = key + 1;
                ++count_;
                return;
            }
        }
    }

private:
    std::size_t slot_of(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void rehash(std::size_t size) {
        std::vector<std::uint64_t> fresh(size, 0);
        std::vector<std::uint64_t> old = std::move(slots_);
        slots_ = std::move(fresh);
        shift_ = 64 - std::countr_zero(slots_.size());
        count_ = 0;
        for (std::uint64_t k : old)
            if (k) insert(k - 1);
    }
    std::vector<std::uint64_t> slots_;
    std::size_t count_ = 0;
    int shift_ = 64;
};

struct PendingMember {
    std::int64_t si;
    std::int32_t row;
    std::int32_t col;
};

// The cells of one worksheet as the formula blocks need to find them.
class SheetCells {
public:
    SheetCells(WorkbookModel& m, SheetRecord* sheet, std::int32_t total_rows, const SheetCollector& data)
        : m_(m), sheet_(sheet), total_rows_(total_rows), data_(data) {}

    void read() {
        if (data_.rows.size() > static_cast<std::size_t>(sheet_->row_count)) raise_invalid_workbook(m_);
        // The cells read so far, one entry per cell the sheet holds.
        remembering([&] { done_.reserve(data_.cells.size()); });
        // Row numbers first, so that blocks can find the rows below them.
        std::int64_t row = 0;
        rows_.reserve(data_.rows.size());
        row_index_.reserve(data_.rows.size());
        for (const RawRow& r : data_.rows) {
            row = r.r.present() ? leading_int(data_.view(r.r)) : row + 1;
            if (row < 1 || row > sheet_->row_count) raise_invalid_workbook(m_);
            auto [it, fresh] = row_index_.emplace(static_cast<std::int32_t>(row - 1), rows_.size());
            if (!fresh) raise_invalid_workbook(m_);
            rows_.push_back({static_cast<std::int32_t>(row - 1), &r, {}, false});
        }
        sorted_rows_.reserve(rows_.size());
        for (std::size_t i = 0; i < rows_.size(); ++i) sorted_rows_.push_back({rows_[i].row, i});
        std::sort(sorted_rows_.begin(), sorted_rows_.end());
        auto& status = pump_state.theRunStatus;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            pump_messages_check_cancel(1);
            status.SetPosition(static_cast<double>(sheet_->row_base) + static_cast<double>(i));
            const RowCells& rc = cells_of(i);
            for (const auto& [col, cell] : rc.cells)
                if (!done(rows_[i].row, col)) read_cell(*cell, rows_[i].row, col);
        }
        if (!pending_.empty()) raise_error_text("Unprocessed shared formula cells");
    }

private:
    struct RowCells {
        std::int32_t row;
        const RawRow* raw;
        std::vector<std::pair<std::int32_t, const RawCell*>> cells;  // by column
        bool parsed;
    };

    std::string_view view(Slice s) const { return data_.view(s); }

    const RowCells& cells_of(std::size_t i) {
        RowCells& rc = rows_[i];
        if (rc.parsed) return rc;
        rc.parsed = true;
        std::int32_t col = -1;
        rc.cells.reserve(rc.raw->count);
        for (std::uint32_t k = 0; k < rc.raw->count; ++k) {
            const RawCell& c = data_.cells[rc.raw->first + k];
            if (c.r.present()) {
                std::string_view ref = view(c.r);
                std::int32_t rr;
                if (ref.empty() || !parse_a1_cell_ref(ref, false, rr, col)) raise_invalid_workbook(m_);
            } else {
                ++col;
            }
            if (col < 0 || col >= sheet_->column_count) raise_invalid_workbook(m_);
            if (!rc.cells.empty() && rc.cells.back().first >= col) {
                // Out of order or repeated: keep the list sorted; a repeat is refused.
                auto at = std::lower_bound(rc.cells.begin(), rc.cells.end(), col,
                                           [](const auto& a, std::int32_t v) { return a.first < v; });
                if (at != rc.cells.end() && at->first == col) raise_invalid_workbook(m_);
                rc.cells.insert(at, {col, &c});
            } else {
                rc.cells.push_back({col, &c});
            }
        }
        return rc;
    }

    const RawCell* cell_at(std::int32_t row, std::int32_t col) {
        auto it = row_index_.find(row);
        if (it == row_index_.end()) return nullptr;
        const RowCells& rc = cells_of(it->second);
        auto at = std::lower_bound(rc.cells.begin(), rc.cells.end(), col,
                                   [](const auto& a, std::int32_t v) { return a.first < v; });
        return at != rc.cells.end() && at->first == col ? at->second : nullptr;
    }

    static std::uint64_t key(std::int32_t row, std::int32_t col) {
        return static_cast<std::uint64_t>(row) * kMaxColumns + static_cast<std::uint64_t>(col);
    }
    bool done(std::int32_t row, std::int32_t col) const { return done_.contains(key(row, col)); }
    void mark(std::int32_t row, std::int32_t col) {
        remembering([&] { done_.insert(key(row, col)); });
    }
    // Runs a step that makes room for the cells read; memory running out there ends the
    // conversion with its own message, the model and the workbook as they were.
    template <typename Step>
    static void remembering(Step&& step) {
        try {
            step();
        } catch (const std::bad_alloc&) {
            raise_error_text("Insufficient memory to convert spreadsheet");
        }
    }

    void hand_over(std::uint16_t next_type = 0) {
        read_sheet_record(m_, total_rows_, sheet_->row_base, next_type);
    }

    void value_record(std::uint16_t type, std::int32_t row, std::int32_t col) {
        put_le32(m_.record, static_cast<std::uint32_t>(row));
        put_le32(m_.record + 4, static_cast<std::uint32_t>(col));
        put_record(m_, type, 22);
    }

    void read_value(const RawCell& c, std::string_view t, std::int32_t row, std::int32_t col) {
        if (!c.value.present()) return;
        std::string_view text = view(c.value);
        if (t == "inlineStr") {
            label(text, row, col);
            return;
        }
        if (text.empty() && t != "str") return;  // an empty value element holds no value
        clear_record(m_);
        if (t == "s") {
            if (!m_.has_sst) raise_invalid_workbook(m_);
            std::int64_t index = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), index);
            if (r.ec != std::errc() || index < 0 || index >= m_.sst.unique_count) raise_invalid_workbook(m_);
            value_record(kRecLabelSst, row, col);
            put_le32(m_.record + 10, static_cast<std::uint32_t>(index));
        } else if (t == "b" || t == "e") {
            value_record(kRecBoolErr, row, col);
            m_.record[10] = t == "b" ? (text == "1" ? 1 : 0) : error_code_of(text);
            m_.record[11] = t == "e" ? 1 : 0;
        } else if (t == "str" || t == "d") {
            label(text, row, col);
            return;
        } else {
            std::int32_t iv = 0;
            auto ri = std::from_chars(text.data(), text.data() + text.size(), iv);
            if (ri.ec == std::errc() && ri.ptr == text.data() + text.size() && !text.empty()) {
                value_record(kRecInteger, row, col);
                put_le32(m_.record + 18, static_cast<std::uint32_t>(iv));
            } else {
                double d = 0;
                std::string_view sv = text;
                while (!sv.empty() && sv.front() == ' ') sv.remove_prefix(1);
                if (!sv.empty() && sv.front() == '+') sv.remove_prefix(1);
                auto rd = std::from_chars(sv.data(), sv.data() + sv.size(), d);
                if (rd.ec != std::errc() || rd.ptr != sv.data() + sv.size()) raise_invalid_workbook(m_);
                value_record(kRecNumber, row, col);
                put_le_double(m_.record + 10, d);
            }
        }
        hand_over();
    }

    void label(std::string_view text, std::int32_t row, std::int32_t col) {
        if (text.size() > 0xFFFF) raise_invalid_workbook(m_);
        std::string data;
        data.reserve(text.size() + 2);
        data += '\'';
        data += text;
        data += '\0';
        add_cell_at(m_, kRecLabel, sheet_->row_base, row, col, static_cast<std::uint32_t>(data.size()), 0,
                    reinterpret_cast<const std::uint8_t*>(data.data()), 0);
    }

    // A ptgExp FORMULA at (row, col) naming the master.
    void exp_record(bool shared, std::int32_t row, std::int32_t col, std::int32_t mrow, std::int32_t mcol) {
        clear_record(m_);
        put_le32(m_.record, static_cast<std::uint32_t>(row));
        put_le32(m_.record + 4, static_cast<std::uint32_t>(col));
        put_le16(m_.record + 18, shared ? kFormulaSharedBit : 0);
        put_le16(m_.record + 24, 9);
        m_.record[26] = kPtgExp;
        put_le32(m_.record + 27, static_cast<std::uint32_t>(mrow));
        put_le32(m_.record + 31, static_cast<std::uint32_t>(mcol));
        put_record(m_, kRecFormula, kExpFormulaLength);
    }

    // The master's own record: FORMULA, ARRAY or SHRFMLA with the compiled formula.
    void master_record(std::uint16_t type, std::int32_t row, std::int32_t col, std::int32_t rows,
                       std::int32_t cols, std::string_view text, bool shared) {
        std::uint32_t header = type == kRecFormula ? 26 : type == kRecArray ? 24 : 20;
        CompiledFormula& f = formula_;  // emptied by the compiler; its room serves every formula
        FormulaSite site;
        site.sheet_base = sheet_->row_base;
        site.row = row;
        site.column = col;
        site.shared = shared;
        int n = xlsx_compile_formula(m_, site, text, f);
        clear_record(m_);
        if (n == kFormulaNotImplemented) {
            // The formula becomes the one replacement token, #N/A or the integer 0: the cell
            // stays a formula, written whether or not another formula refers to it.
            f.extra.clear();
            f.tokens = m_.options.replace_with_zero ? std::vector<std::uint8_t>{kPtgInt, 0, 0}
                                                    : std::vector<std::uint8_t>{kPtgErr, kErrorNa};
        }
        std::uint32_t length = header + static_cast<std::uint32_t>(f.tokens.size() + f.extra.size());
        if (length > kRecordBufferSize) raise_invalid_workbook(m_);
        clear_record(m_, header);
        if (type == kRecFormula) {
            put_le32(m_.record, static_cast<std::uint32_t>(row));
            put_le32(m_.record + 4, static_cast<std::uint32_t>(col));
        } else {
            put_le32(m_.record, static_cast<std::uint32_t>(row));
            put_le32(m_.record + 4, static_cast<std::uint32_t>(row + rows - 1));
            put_le32(m_.record + 8, static_cast<std::uint32_t>(col));
            put_le32(m_.record + 12, static_cast<std::uint32_t>(col + cols - 1));
        }
        put_le16(m_.record + header - 2, static_cast<std::uint16_t>(f.tokens.size()));
        std::memcpy(m_.record + header, f.tokens.data(), f.tokens.size());
        if (!f.extra.empty()) std::memcpy(m_.record + header + f.tokens.size(), f.extra.data(), f.extra.size());
        put_record(m_, type, length);
        hand_over();
    }

    enum class Member { None, Ordinary, SameShared, OtherShared };

    Member classify(const RawCell* c, std::int64_t si) {
        if (!c) return Member::None;
        if (!c->f.present()) return Member::Ordinary;
        if (!c->f_t.present() || view(c->f_t) != "shared") return Member::Ordinary;
        if (c->f_ref.present()) return Member::OtherShared;
        std::int64_t other = c->f_si.present() ? leading_int(view(c->f_si)) : -1;
        if (!c->f_si.present() || other < 0) raise_invalid_workbook(m_);
        return other == si ? Member::SameShared : Member::OtherShared;
    }

    void read_cell(const RawCell& c, std::int32_t row, std::int32_t col) {
        std::string_view t = view(c.t);
        if (t == "s" || !c.f.present()) {
            read_value(c, t, row, col);
            mark(row, col);
            return;
        }
        std::string_view ft = view(c.f_t);
        bool array = ft == "array";
        bool shared = ft == "shared";
        std::int64_t si = -1;
        if (shared) {
            si = c.f_si.present() ? leading_int(view(c.f_si)) : -1;
            if (!c.f_si.present() || si < 0) raise_invalid_workbook(m_);
        }
        bool has_ref = c.f_ref.present();
        std::string_view ref = view(c.f_ref);
        if (array && ref.empty()) raise_invalid_workbook(m_);
        std::int32_t rows = 1, cols = 1;
        std::int32_t block_rows = -1, block_cols = -1;
        std::size_t colon = ref.find(':');
        if ((array || shared) && colon != std::string_view::npos) {
            std::int32_t lr, lc;
            if (!parse_a1_cell_ref(ref.substr(colon + 1), true, lr, lc)) raise_invalid_workbook(m_);
            rows = lr - row + 1;
            cols = lc - col + 1;
            if (rows < 1 || cols < 1) raise_invalid_workbook(m_);
            // An array block must lie in the sheet; a shared block may reach past the cells
            // (writers give it the range it was filled over), and only its part in the sheet
            // can hold members.
            bool past = static_cast<std::int64_t>(row) + rows > sheet_->row_count ||
                        static_cast<std::int64_t>(col) + cols > sheet_->column_count;
            if (past && array) raise_invalid_workbook(m_);
            if (past) {
                block_rows = std::min(rows, sheet_->row_count - row);
                block_cols = std::min(cols, sheet_->column_count - col);
            }
        } else if (shared && has_ref) {
            shared = false;  // a one-cell shared block is a plain formula
        }
        std::string_view text = view(c.f);
        bool member = shared && !has_ref && text.empty();
        if (text.empty() && !member) raise_invalid_workbook(m_);
        if (member) {
            pending_.push_back({si, row, col});
            mark(row, col);
            return;
        }
        if (block_rows < 0) {
            block_rows = rows;
            block_cols = cols;
        }
        if (shared) {
            shared_block(row, col, rows, cols, block_rows, block_cols, si, text);
            return;
        }
        for (std::int32_t i = 0; i < block_rows; ++i) {
            for (std::int32_t j = 0; j < block_cols; ++j) {
                std::int32_t r = row + i, k = col + j;
                bool master = i == 0 && j == 0;
                if (!master && done(r, k)) continue;
                if (array) {
                    exp_record(false, r, k, row, col);
                    hand_over();
                    if (master) master_record(kRecArray, row, col, rows, cols, text, false);
                    mark(r, k);
                    continue;
                }
                master_record(kRecFormula, row, col, 1, 1, text, false);
                mark(r, k);
            }
        }
    }

    // A shared block: the master, the members met before it, then the cells of the block that
    // are there, row by row. Only a cell can be a member, so a block as large as the sheet costs
    // only the cells in it, never its area.
    void shared_block(std::int32_t row, std::int32_t col, std::int32_t rows, std::int32_t cols,
                      std::int32_t block_rows, std::int32_t block_cols, std::int64_t si, std::string_view text) {
        exp_record(true, row, col, row, col);
        hand_over(kRecShrFmla);
        master_record(kRecShrFmla, row, col, rows, cols, text, true);
        mark(row, col);
        // Members met before their master.
        for (std::size_t p = 0; p < pending_.size();) {
            if (pending_[p].si != si) {
                ++p;
                continue;
            }
            exp_record(true, pending_[p].row, pending_[p].col, row, col);
            hand_over();
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(p));
        }
        const std::int64_t end_row = static_cast<std::int64_t>(row) + block_rows;
        const std::int64_t end_col = static_cast<std::int64_t>(col) + block_cols;
        auto it = std::lower_bound(sorted_rows_.begin(), sorted_rows_.end(), row,
                                   [](const auto& a, std::int32_t v) { return a.first < v; });
        for (; it != sorted_rows_.end() && it->first < end_row; ++it) {
            const RowCells& rc = cells_of(it->second);
            auto at = std::lower_bound(rc.cells.begin(), rc.cells.end(), col,
                                       [](const auto& a, std::int32_t v) { return a.first < v; });
            for (auto q = static_cast<std::size_t>(at - rc.cells.begin());
                 q < rc.cells.size() && rc.cells[q].first < end_col; ++q) {
                const std::int32_t r = it->first, k = rc.cells[q].first;
                if ((r == row && k == col) || done(r, k)) continue;
                const RawCell* other = rc.cells[q].second;
                switch (classify(other, si)) {
                case Member::SameShared:
                    exp_record(true, r, k, row, col);
                    hand_over();
                    mark(r, k);
                    break;
                case Member::Ordinary:
                    mark(r, k);
                    read_cell(*other, r, k);
                    break;
                case Member::None:
                case Member::OtherShared:
                    break;
                }
            }
        }
    }

    WorkbookModel& m_;
    SheetRecord* sheet_;
    std::int32_t total_rows_;
    const SheetCollector& data_;
    std::vector<RowCells> rows_;
    std::unordered_map<std::int32_t, std::size_t> row_index_;
    std::vector<std::pair<std::int32_t, std::size_t>> sorted_rows_;  // row, index in rows_
    PositionSet done_;
    std::vector<PendingMember> pending_;
    CompiledFormula formula_;
};

}  // namespace

// ---- The workbook --------------------------------------------------------------------------------------

std::int32_t xlsx_read_workbook(WorkbookModel& m, XlsxPackage& package) {
    XlsxPackage::Layout& state = package.layout();
    state = XlsxPackage::Layout{};
    m.format_level = kLevelOpenXml;
    if (!m.record) m.record = static_cast<std::uint8_t*>(model_alloc(m, kRecordBufferSize));
    // The workbook part through the package relationships.
    state.workbook_part = "xl/workbook.xml";
    for (const Relationship& r : read_relationships(m, package, ""))
        if (type_is(r.type, "/officeDocument")) state.workbook_part = r.target;
    if (!package.has(state.workbook_part)) raise_invalid_workbook(m);
    std::size_t listed = 0;
    std::vector<Relationship> rels = read_relationships(m, package, state.workbook_part, &listed);
    auto& status = pump_state.theRunStatus;

    XmlPart x(m, package, state.workbook_part, kMainNs);
    if (xmlNodePtr calc = x.first("//x:calcPr"))
        if (attribute(calc, "refMode") == "R1C1") m.current_a1 = 0;
    xmlNodePtr sheets = x.first("//x:sheets");
    std::vector<xmlNodePtr> sheet_elements = child_elements(sheets, "sheet");
    if (sheet_elements.empty()) raise_error_text("No worksheets found.");
    if (sheet_elements.size() > 0x7FFF) raise_invalid_workbook(m);
    status.SetRange(static_cast<double>(sheet_elements.size()), 0);
    std::int64_t total = 0;
    std::size_t kept = 0;
    int non_empty = 0;
    std::vector<XtiEntry> xti;
    for (std::size_t i = 0; i < sheet_elements.size(); ++i) {
        status.SetPosition(static_cast<double>(i));
        xmlNodePtr s = sheet_elements[i];
        std::string name = attribute(s, "name");
        std::string id = attribute(s, "id", nullptr, kDocRelNs);
        if (name.empty() || id.empty()) raise_invalid_workbook(m);
        // Sheets are found through the workbook's relationships: it must list some.
        if (listed == 0) raise_error_text("No relationships found.");
        const Relationship* rel = find_relationship(rels, id);
        if (!rel) raise_error_text("Sheet ID not found in workbook.xml.rels");
        bool worksheet = type_is(rel->type, "/worksheet");
        SheetRecord* sheet = add_sheet_record(m, name, 0, worksheet ? 0 : kOptionsChartSheet, 0);
        sheet->in_row_space = worksheet ? 1 : 0;
        sheet->row_base = static_cast<std::int32_t>(total);
        state.sheets.push_back({sheet, worksheet ? rel->target : std::string(), nullptr});
        if (worksheet) {
            std::int32_t rows = 0, cols = 0;
            sheet_extent(m, package, rel->target, rows, cols, state.sheets.back().cells, kept);
            if (rows > kMaxRows || cols > kMaxColumns) raise_invalid_workbook(m);
            if (rows > 0) {
                ++non_empty;
                sheet->row_count = rows;
                sheet->column_count = cols;
                total += rows;
                if (total > INT32_MAX - 2) raise_invalid_workbook(m);
            }
        }
        xti.push_back({0, static_cast<std::int16_t>(i), static_cast<std::int16_t>(i)});
    }
    build_sheet_array(m);
    status.SetPosition(static_cast<double>(sheet_elements.size()));

    // This workbook, then each referenced workbook with its sheets and cached values.
    clear_record(m);
    put_le16(m.record, static_cast<std::uint16_t>(m.sheet_count));
    put_le16(m.record + 2, 0x0401);
    put_record(m, kRecSupBook, 4);
    add_supbook(m);
    if (xmlNodePtr refs = x.first("//x:externalReferences")) {
        int book = 0;
        for (xmlNodePtr e : child_elements(refs, "externalReference")) {
            ++book;
            std::string id = attribute(e, "id", nullptr, kDocRelNs);
            const Relationship* rel = find_relationship(rels, id);
            if (!rel || !package.has(rel->target)) raise_invalid_workbook(m);
            XmlPart link(m, package, rel->target, kMainNs);
            std::int32_t s = read_external_sheet_names(m, link, book);
            if (s <= 0 || s > 0x7FFF) raise_invalid_workbook(m);
            for (std::int32_t k = 0; k < s; ++k)
                xti.push_back({static_cast<std::int16_t>(m.supbook_count), static_cast<std::int16_t>(k),
                               static_cast<std::int16_t>(k)});
            clear_record(m);
            put_le16(m.record, static_cast<std::uint16_t>(s));
            put_le16(m.record + 2, 0);
            put_record(m, kRecSupBook, 4);
            SupBookEntry* entry = add_supbook(m);
            read_external_cells(m, link, entry);
            if (xti.size() > 0xFFFF) raise_invalid_workbook(m);
        }
    }
    build_supbook_array(m);
    m.xti = static_cast<XtiEntry*>(model_alloc(m, sizeof(XtiEntry) * xti.size()));
    std::copy(xti.begin(), xti.end(), m.xti);
    m.xti_count = static_cast<std::int32_t>(xti.size());
    m.several_worksheets = non_empty > 1;

    std::string strings_part;
    for (const Relationship& r : rels)
        if (type_is(r.type, "/sharedStrings")) strings_part = r.target;
    if (strings_part.empty() && package.has(folder_of(state.workbook_part) + "sharedStrings.xml"))
        strings_part = folder_of(state.workbook_part) + "sharedStrings.xml";
    conversion_status("Getting shared strings", "Getting shared strings...");
    read_shared_strings(m, package, strings_part);
    conversion_status("Parsing names", "Parsing names...");
    read_defined_names(m, x);
    return static_cast<std::int32_t>(total);
}

void xlsx_read_all_sheets(WorkbookModel& m, XlsxPackage& package, std::int32_t total_rows) {
    for (XlsxPackage::SheetPart& sp : package.layout().sheets) {
        if (!sp.sheet->in_row_space) continue;
        m.current_sheet = sp.sheet;
        m.width_target = sp.sheet;
        std::shared_ptr<SheetCollector> kept = std::static_pointer_cast<SheetCollector>(std::move(sp.cells));
        SheetCollector fresh;
        if (!kept) fresh.parse(m, package, sp.part);
        const SheetCollector& data = kept ? *kept : fresh;
        if (!data.has_data) raise_invalid_workbook(m);
        if (m.options.keep_column_widths && sp.sheet->column_widths) {
            for (const RawColumn& c : data.columns) {
                std::int64_t lo = c.min.present() ? leading_int(data.view(c.min)) : 0;
                std::int64_t hi = c.max.present() ? leading_int(data.view(c.max)) : 0;
                std::int64_t width = c.width.present() ? leading_int(data.view(c.width)) : -1;
                if (lo < 1 || hi < 1 || width < 0) raise_invalid_workbook(m);
                if (hi - 1 < kMaxColumns)
                    for (std::int64_t k = lo - 1; k <= hi - 1; ++k)
                        sp.sheet->column_widths[k] = static_cast<std::uint8_t>(width);
            }
        }
        if (data.rows.empty()) continue;
        SheetCells cells(m, sp.sheet, total_rows, data);
        cells.read();
    }
    m.current_sheet = nullptr;
    pump_state.theRunStatus.SetPosition(static_cast<double>(total_rows));
}

}  // namespace jov
