// Drives the relay's handling of a connection without a Calc: the exchange of proofs and the
// limits before it, then (after a proof made with the key) every request the input holds,
// carried out by the relay's own dispatcher against a small in-memory spreadsheet that stands
// in for Calc here. Checks that nothing is answered before the proof but the proof's own
// replies, and that every reply is one well-formed message.
#include "spreadsheet/relay/relay_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "spreadsheet/link/relay_auth.h"

namespace r = jov::relay;
using jov::sheetrelay::CalcOptions;
using jov::sheetrelay::CalcSession;
using jov::sheetrelay::CellValue;
using jov::sheetrelay::NamedRangeInfo;

// ---- The stand-in for Calc: workbooks of cells keyed by sheet and reference ------------------
namespace jov::sheetrelay {

struct CalcSession::Impl {
    std::map<std::string, std::map<std::string, CellValue>> books;
    std::uint64_t launches = 1;
};

namespace {

// The shape of "A1" or "B2:D4" (at most 32 x 32); false for anything else.
bool shape_of(const std::string& ref, std::int32_t& rows, std::int32_t& cols) {
    auto cell = [](const std::string& s, int& c, int& r) {
        if (s.size() < 2 || s[0] < 'A' || s[0] > 'Z') return false;
        c = s[0] - 'A';
        char* end = nullptr;
        const long v = std::strtol(s.c_str() + 1, &end, 10);
        if (*end || v < 1 || v > 1000) return false;
        r = static_cast<int>(v);
        return true;
    };
    const std::size_t colon = ref.find(':');
    int c1, r1, c2, r2;
    if (!cell(ref.substr(0, colon), c1, r1)) return false;
    if (colon == std::string::npos) { c2 = c1; r2 = r1; }
    else if (!cell(ref.substr(colon + 1), c2, r2)) return false;
    rows = r2 - r1 + 1;
    cols = c2 - c1 + 1;
    return rows >= 1 && cols >= 1 && rows <= 32 && cols <= 32;
}

}  // namespace

CalcSession::CalcSession() : impl_(std::make_unique<Impl>()) {}
CalcSession::~CalcSession() = default;
bool CalcSession::start(const CalcOptions&, std::string&) { return true; }
bool CalcSession::running() const { return true; }
bool CalcSession::ensure_running(std::string&) { return true; }
bool CalcSession::restart_with(const std::string& program, std::string& error) {
    error = "The spreadsheet program " + program + " could not be started.";
    return false;
}
std::uint64_t CalcSession::launches() const { return impl_->launches; }
void CalcSession::shutdown() {}
bool CalcSession::open_workbook(const std::string& path, bool) {
    if (path.empty()) return false;
    impl_->books[path];
    return true;
}
bool CalcSession::is_open(const std::string& path) { return impl_->books.count(path) != 0; }
bool CalcSession::close_workbook(const std::string& path, bool, bool only_loaded_here) {
    return impl_->books.erase(path) != 0 || only_loaded_here;
}
bool CalcSession::save_workbook(const std::string& path) { return is_open(path); }
bool CalcSession::save_copy(const std::string& path, const std::string& copy) { return is_open(path) && !copy.empty(); }
std::vector<std::string> CalcSession::open_workbooks() {
    std::vector<std::string> out;
    for (auto& b : impl_->books) out.push_back(b.first);
    return out;
}
bool CalcSession::sheet_names(const std::string& path, std::vector<std::string>& names) {
    if (!is_open(path)) return false;
    names = {"Sheet1", "Jov_WS"};
    return true;
}
bool CalcSession::add_sheet(const std::string& path, const std::string& name, bool) { return is_open(path) && !name.empty(); }
bool CalcSession::range_protected(const std::string&, const std::string& sheet, const std::string&) {
    return sheet == "Locked";
}
bool CalcSession::sheet_hidden(const std::string& path, const std::string& name, bool& hidden) {
    hidden = name == "Jov_WS";
    return is_open(path);
}
bool CalcSession::shape(const std::string& path, const std::string&, const std::string& range, std::int32_t& rows,
                        std::int32_t& columns) {
    return is_open(path) && shape_of(range, rows, columns);
}
// Narrows the rows to those a read of part of a range asks for.
static bool rows_of(std::int32_t& rows, std::int32_t first, std::int32_t count) {
    if (count < 0) return true;
    if (first < 0 || count == 0 || first > rows - count) return false;
    rows = count;
    return true;
}
bool CalcSession::read(const std::string& path, const std::string& sheet, const std::string& range,
                       std::vector<CellValue>& values, std::int32_t& rows, std::int32_t& columns,
                       std::int32_t first_row, std::int32_t row_count) {
    if (!shape(path, sheet, range, rows, columns) || !rows_of(rows, first_row, row_count)) return false;
    auto& cells = impl_->books[path];
    values.assign(static_cast<std::size_t>(rows * columns), CellValue{});
    auto it = cells.find(sheet + "!" + range);
    if (it != cells.end()) values[0] = it->second;
    return true;
}
bool CalcSession::write(const std::string& path, const std::string& sheet, const std::string& range,
                        const std::vector<CellValue>& values) {
    std::int32_t rows, cols;
    if (!shape(path, sheet, range, rows, cols) || sheet == "Locked") return false;
    if (values.size() != 1 && values.size() != static_cast<std::size_t>(rows * cols)) return false;
    impl_->books[path][sheet + "!" + range] = values[0];
    return true;
}
bool CalcSession::read_formulas(const std::string& path, const std::string& sheet, const std::string& range,
                                std::vector<std::string>& formulas, std::int32_t first_row, std::int32_t row_count) {
    std::int32_t rows, cols;
    if (!shape(path, sheet, range, rows, cols) || !rows_of(rows, first_row, row_count)) return false;
    formulas.assign(static_cast<std::size_t>(rows * cols), "=1");
    return true;
}
bool CalcSession::write_formulas(const std::string& path, const std::string& sheet, const std::string& range,
                                 const std::vector<std::string>& formulas) {
    std::int32_t rows, cols;
    return shape(path, sheet, range, rows, cols) &&
           (formulas.size() == 1 || formulas.size() == static_cast<std::size_t>(rows * cols));
}
bool CalcSession::write_array_formula(const std::string& path, const std::string& sheet, const std::string& range,
                                      const std::string& formula) {
    std::int32_t rows, cols;
    return shape(path, sheet, range, rows, cols) && !formula.empty();
}
bool CalcSession::range_names(const std::string& path, std::vector<std::string>& names) {
    names = {"Price", "Cost"};
    return is_open(path);
}
bool CalcSession::named_ranges(const std::string& path, std::vector<NamedRangeInfo>& out) {
    out = {NamedRangeInfo{"Price", "=Sheet1!$B$2", false, 1, 1, 1}};
    return is_open(path);
}
bool CalcSession::activate(const std::string& path, const std::string&) { return is_open(path); }
// No office opens windows here: a workbook to be shown is refused with the reason.
bool CalcSession::show(const std::string& path, const std::string&, const std::string&, const std::string&,
                       std::string& error) {
    error = "The workbook " + path + " cannot be shown.";
    return false;
}
bool CalcSession::calculate_all() { return true; }
void CalcSession::set_calc_mode(std::int32_t mode) { calc_mode_ = mode == 1 ? 1 : 3; }
void CalcSession::set_screen_updating(bool on) { screen_updating_ = on; }
void CalcSession::set_status_text(const std::string& text) { status_text_ = text; }
bool CalcSession::run_macro(const std::string&, const std::string& name, const std::vector<CellValue>& args,
                            CellValue& result, std::string& error) {
    if (name.empty()) {
        error = "The macro was not found.";
        return false;
    }
    result = CellValue::of(static_cast<double>(args.size()));
    return true;
}
CalcOptions office_location(const std::string& path) {
    CalcOptions o;
    o.program = path;
    return o;
}

}  // namespace jov::sheetrelay

namespace {

// Every reply in `out` is a whole message; returns how many.
int replies(const std::string& out) {
    r::MessageDecoder d(r::MessageKind::Reply);
    std::size_t at = 0;
    int n = 0;
    while (at < out.size()) {
        std::size_t used = 0;
        if (d.feed(out.data() + at, out.size() - at, used) != r::DecodeStatus::Complete) std::abort();
        at += used;
        d.take();
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = [] {
        ::setenv("JOV_PROFILE", "/nonexistent/jov-fuzz/Jov.ini", 1);
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    const std::string key = "0123456789abcdef0123456789abcdef";
    CalcSession calc;
    jov::sheetrelay::RelayServer server(calc);
    jov::sheetrelay::RelayConversation conversation(server, key);
    const bool prove_first = data[0] & 1;
    const std::size_t step = 1 + data[0] / 2;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    bool close_server = false;
    std::string out;
    if (prove_first) {
        const std::string mine = r::make_auth_nonce();
        std::string m;
        r::encode_message(r::make_request(r::kCmdAuthenticate, {r::RelayArg::str(mine)}), m);
        if (!conversation.receive(m.data(), m.size(), out, close_server)) std::abort();
        r::RelayMessage reply;
        if (!r::decode_message(out, r::MessageKind::Reply, reply) || reply.args.size() != 1) std::abort();
        r::encode_message(r::make_request(r::kCmdAuthenticate,
                                          {r::RelayArg::str(r::auth_proof(key, true, mine, reply.args[0].text))}),
                          m);
        out.clear();
        if (!conversation.receive(m.data(), m.size(), out, close_server) || !conversation.authenticated()) std::abort();
        out.clear();
    }
    // The input in pieces of the size its first byte gives, as a socket would deliver them.
    bool open = true;
    std::size_t taken = 0;
    for (std::size_t at = 0; at < n && open && !close_server; at += step) {
        const std::size_t piece = std::min(step, n - at);
        open = conversation.receive(bytes + at, piece, out, close_server);
        taken += piece;
    }
    const int answered = replies(out);
    if (!prove_first && !conversation.authenticated()) {
        // Before a proof, at most the two replies of the exchange, and a few KB taken.
        if (answered > 2) std::abort();
        if (taken > r::kMaxMessageBeforeAuth * 3 && open) std::abort();
    }
    return 0;
}
