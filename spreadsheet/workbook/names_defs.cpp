#include "spreadsheet/workbook/names_defs.h"

#include <algorithm>
#include <cctype>

#include "core/errors.h"
#include "core/log.h"
#include "spreadsheet/workbook/xls_bytes.h"

namespace jov::workbook {

namespace {
bool ascii_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_alnum(unsigned char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }
void lower(std::string& s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
}  // namespace

void make_identifier_in_place(std::string& text) {
    if (text.empty()) return;
    if (!ascii_alpha(static_cast<unsigned char>(text[0]))) text[0] = 'N';
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!ascii_alnum(static_cast<unsigned char>(text[i]))) text[i] = '_';
}

NameDefinition& NameTable::definition_at(std::int64_t n) {
    if (n < 1 || static_cast<std::uint64_t>(n) > definitions.size()) raise_invalid_format();
    return definitions[static_cast<std::size_t>(n - 1)];
}

std::size_t NameTable::position_of_record(std::size_t n) const {
    if (n < 1 || n > record_map_.size() || record_map_[n - 1] < 0) raise_invalid_format();
    return static_cast<std::size_t>(record_map_[n - 1]) + 1;
}

int NameTable::read_name_record(const std::uint8_t* data, std::size_t length, const NameContext& ctx) {
    const std::vector<std::uint8_t> body(data, data + length);
    std::uint16_t options = rd16(body, 0);
    if (options & 0x1000) {
        record_map_.push_back(-1);
        return -1;
    }
    if (names_resolved) raise_invalid_format();
    const std::size_t cch = rd8(body, 3);
    const std::uint16_t cce = rd16(body, 4);
    if (cch == 0) raise_invalid_format();
    NameDefinition def;
    std::string narrow;
    std::size_t formula_at = 0;
    if (ctx.level >= 9) {
        std::size_t size = 0;
        def.text_as_read = read_biff8_chars(body, 14, cch, &size);
        narrow = narrow_biff8_chars(body, 14, cch, nullptr);
        formula_at = 14 + size;
    } else {
        need(body.size(), 14, cch);
        narrow.assign(reinterpret_cast<const char*>(body.data() + 14), cch);
        def.text_as_read = cp1252_to_utf8(body.data() + 14, cch);
        formula_at = 14 + cch;
    }
    need(body.size(), formula_at, cce);
    def.cce = cce;
    def.formula.assign(body.begin() + static_cast<std::ptrdiff_t>(formula_at), body.end());
    const bool first_alnum = ascii_alnum(static_cast<unsigned char>(narrow[0]));
    bool special = false;
    if (options & 0xFFEF) {
        if ((options & 0xF025) || !((options & 0x0002) && (options & 0x0008))) {
            special = true;
        } else if (ctx.fix_macro_names) {
            options = 0;
        } else {
            const std::string question =
                "\"" + narrow +
                "\" is marked as the name of a function or command on a macro sheet.\n\nDue to an "
                "Excel bug, some names may be marked incorrectly.\n\nIs the name a function or "
                "command on a macro sheet?";
            session_log_line(nullptr, question.c_str(), nullptr);
            const int answer = ask_yes_no_cancel(question);
            if (answer == IDCANCEL) raise_error_text(static_cast<const char*>(nullptr));
            if (answer == IDYES) {
                special = true;
            } else {
                options = 0;
                if (!fix_message_shown_) {
                    fix_message_shown_ = true;
                    show_message("You may fix an incorrectly marked name by redefining it in Excel.", 0);
                }
            }
        }
    }
    if (special) {
        def.flags = kDefSpecial;
        if (!first_alnum) def.flags |= kDefNotAlnum;
        def.text = narrow;
    } else {
        std::string prefix;
        bool local = false;
        if (ctx.level == 8) {
            const auto ix = static_cast<std::int16_t>(rd16(body, 6));
            if (ix > 0) {
                if (static_cast<std::size_t>(ix) > ctx.extern_names.size()) raise_invalid_format();
                prefix = ctx.extern_names[static_cast<std::size_t>(ix - 1)];
                local = true;
            }
        } else if (rd16(body, 6) == 0 && rd16(body, 8) != 0) {
            const std::size_t at = rd16(body, 8);
            if (at > ctx.sheet_names.size()) raise_invalid_format();
            prefix = ctx.sheet_names[at - 1];
            local = true;
        }
        def.text = local ? prefix + "_" + narrow : narrow;
        if (local) def.flags |= kDefSheetLocal;
        make_identifier_in_place(def.text);
        if (ctx.lower_case) lower(def.text);
        if (!local && !first_alnum) def.flags |= kDefNotAlnum;
        // Two names that become the same identifier ("a.b" and "a_b", or "Rate" and "RATE"
        // lowered) would define one program name twice: the later one gets a number.
        const std::string base = def.text;
        for (int n = 2; std::any_of(definitions.begin(), definitions.end(),
                                    [&](const NameDefinition& d) { return d.text == def.text; });
             ++n)
            def.text = base + "_" + std::to_string(n);
    }
    def.header[0] = static_cast<std::uint8_t>(options);
    def.header[1] = static_cast<std::uint8_t>(options >> 8);
    def.header[2] = body[2];
    def.header[3] = static_cast<std::uint8_t>(std::min<std::size_t>(def.text.size(), 255));
    def.header[4] = body[4];
    def.header[5] = body[5];
    definitions.push_back(std::move(def));
    record_map_.push_back(static_cast<int>(definitions.size() - 1));
    return static_cast<int>(definitions.size() - 1);
}

void NameTable::not_implemented(const NameDefinition& def, const NameContext& ctx) {
    if (ctx.suppress_warnings) return;
    const std::string text = "Function, operator, operand type, or reference in name \"" + def.text +
                             "\" is not implemented.";
    if (ctx.log) ctx.log(text);
    session_log_write(text + "\r\n");
    if (ctx.display_warnings && !stop_questions_) {
        const int answer = ask_yes_no_cancel(text + "\n\nContinue displaying warnings?");
        if (answer == IDCANCEL) raise_error_text(static_cast<const char*>(nullptr));
        if (answer == IDNO) stop_questions_ = true;
    }
}

namespace {
// Sizes and acceptance of the tokens a name shares with cell formulas; 0 for not implemented.
bool fixed_ok(std::uint16_t fn) {
    static constexpr std::uint16_t kFixed[] = {10, 19, 20, 21, 22, 23, 24, 25, 27, 34, 35, 38, 39,
                                               76, 77, 83, 101, 102, 130, 131, 142, 143, 212, 213,
                                               325, 326};
    return std::find(std::begin(kFixed), std::end(kFixed), fn) != std::end(kFixed);
}
bool variable_ok(std::uint16_t fn, int args) {
    switch (fn) {
    case 0: case 4: case 5: case 6: case 7: case 36: case 37: case 46: case 100: case 183:
    case 193: case 227: case 228:
        return true;
    case 1: return args >= 1 && args <= 3;
    case 8: case 9: return args <= 1;
    case 11: return args == 2;
    case 29: case 64: return args >= 2 && args <= 3;
    case 56: case 57: case 59: return args == 3;
    case 58: case 60: case 144: return args == 4;
    case 62: return args >= 1 && args <= 2;
    case 101: case 102: return args >= 3 && args <= 4;
    case 109: case 197: return args == 1;
    default: return false;
    }
}
}  // namespace

// Scans one definition on a copy of its formula; the copy replaces the formula only when the
// definition is settled in this pass. Returns the flags v.
int NameTable::scan_definition(std::size_t index, NameContext& ctx, bool final_pass, bool& deferred) {
    deferred = false;
    NameDefinition& def = definitions[index];
    std::vector<std::uint8_t> f = def.formula;
    const std::size_t cce = def.cce;
    const bool biff5 = ctx.level == 8;
    int v = 0;
    std::size_t p = 0;
    bool bad = false;
    while (p < cce && !bad) {
        std::uint8_t b = f[p];
        if (b & 0x40) b |= 0x20;
        b &= 0x3F;
        f[p] = b;
        std::size_t size = 0;
        switch (b) {
        case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x09: case 0x0A: case 0x0B:
        case 0x0C: case 0x0D: case 0x0E: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16:
            size = 1;
            break;
        case 0x17:
            if (biff5) {
                size = 2 + static_cast<std::size_t>(rd8(f, p + 1));
            } else {
                const std::uint8_t sflags = rd8(f, p + 2);
                if (sflags & 0x0C) raise_invalid_format();
                size = 3 + rd8(f, p + 1) * static_cast<std::size_t>((sflags & 1) ? 2 : 1);
            }
            break;
        case 0x19: {
            const std::uint8_t opt = rd8(f, p + 1);
            const std::size_t data = rd16(f, p + 2);
            size = (opt & 0x04) ? 4 + 2 * (data + 1) : 4;
            if (opt == 0x01 || opt == 0x10 || opt == 0x20 || opt == 0x40) wr16(f, p + 2, 0);
            break;
        }
        case 0x1C: case 0x1D: size = 2; break;
        case 0x1E: size = 3; break;
        case 0x1F: size = 9; break;
        case 0x20:
            size = 8;
            need(cce, p, size);
            std::fill(f.begin() + static_cast<std::ptrdiff_t>(p + 1),
                      f.begin() + static_cast<std::ptrdiff_t>(p + size), 0);
            break;
        case 0x21:
            if (!fixed_ok(rd16(f, p + 1))) bad = true;
            size = 3;
            break;
        case 0x22:
            if ((rd8(f, p + 1) & 0x80) || (rd16(f, p + 2) & 0x8000) ||
                !variable_ok(rd16(f, p + 2), rd8(f, p + 1)))
                bad = true;
            size = 4;
            break;
        case 0x23:
        case 0x39: {
            std::size_t record = 0;
            if (b == 0x23) {
                size = biff5 ? 15 : 5;
                need(cce, p, size);
                record = rd16(f, p + 1);
            } else if (biff5) {
                size = 25;
                need(cce, p, size);
                if (static_cast<std::int16_t>(rd16(f, p + 1)) >= 0) {
                    bad = true;
                    break;
                }
                record = rd16(f, p + 11);
            } else {
                size = 7;
                need(cce, p, size);
                const std::size_t ixti = rd16(f, p + 1);
                if (!ctx.xti || ixti >= ctx.xti->size()) raise_invalid_format();
                const std::int16_t sb = (*ctx.xti)[ixti].supbook;
                if (sb < 0 || static_cast<std::size_t>(sb) >= ctx.supbook_kinds.size()) raise_invalid_format();
                if (ctx.supbook_kinds[static_cast<std::size_t>(sb)] == 4) {
                    bad = true;
                    break;
                }
                record = rd16(f, p + 3);
            }
            std::fill(f.begin() + static_cast<std::ptrdiff_t>(p + 1),
                      f.begin() + static_cast<std::ptrdiff_t>(p + size), 0);
            if (final_pass) break;
            const std::size_t position = position_of_record(record);
            const NameDefinition& target = definitions[position - 1];
            if (!target.resolved()) {
                deferred = true;
                return 0;
            }
            if (target.flags & kDefSpecial) {
                bad = true;
                break;
            }
            wr32(f, p + 1, static_cast<std::uint32_t>(position));
            v |= target.flags & (kDefDependent | kDefNotImplemented);
            break;
        }
        case 0x24:
            raise_error_text("Cell reference found in name definition");
        case 0x25:
            raise_error_text("Area reference found in name definition");
        case 0x2C: case 0x2D: case 0x3A: case 0x3B: {
            const bool area = b == 0x2D || b == 0x3B;
            const bool three_d = b == 0x3A || b == 0x3B;
            size = three_d ? (biff5 ? (area ? 21 : 18) : (area ? 11 : 7))
                           : (biff5 ? (area ? 7 : 4) : (area ? 9 : 5));
            need(cce, p, size);
            // Positions of the row and column fields (first and last corner).
            std::size_t r1, r2, c1, c2;
            const std::size_t o = three_d ? (biff5 ? 15 : 3) : 1;
            if (biff5) {
                r1 = p + o; r2 = area ? p + o + 2 : r1;
                c1 = area ? p + o + 4 : p + o + 2; c2 = area ? p + o + 5 : c1;
            } else {
                r1 = p + o; r2 = area ? p + o + 2 : r1;
                c1 = area ? p + o + 4 : p + o + 2; c2 = area ? p + o + 6 : c1;
            }
            auto row_of = [&](std::size_t at) -> std::uint32_t {
                return biff5 ? (rd16(f, at) & 0x3FFFu) : rd16(f, at);
            };
            auto col_of = [&](std::size_t at) -> std::uint32_t {
                return biff5 ? rd8(f, at) : (rd16(f, at) & 0xFFu);
            };
            auto relative = [&](std::size_t ra, std::size_t ca) {
                return biff5 ? (rd16(f, ra) & 0xC000) != 0 : (rd16(f, ca) & 0xC000) != 0;
            };
            bool rel = relative(r1, c1) || (area && relative(r2, c2));
            bool external = false;
            std::int32_t base = -1;
            if (three_d && biff5) {
                const auto ix = static_cast<std::int16_t>(rd16(f, p + 1));
                std::int16_t first = static_cast<std::int16_t>(rd16(f, p + 11));
                std::int16_t last = static_cast<std::int16_t>(rd16(f, p + 13));
                if (first < 0 || last < 0) { bad = true; break; }
                if (ix < 0) {
                    const auto n = static_cast<std::int16_t>(ctx.sheet_names.size());
                    if (first >= n) raise_invalid_format();
                    if (last >= n) last = first;
                    const auto s = static_cast<std::size_t>(first);
                    if (first != last || (!rel && row_of(r1) >= static_cast<std::uint32_t>(ctx.sheet_rows[s]))) {
                        bad = true;
                        break;
                    }
                    base = ctx.sheet_bases[s];
                } else {
                    if (ix < 1 || static_cast<std::size_t>(ix) > ctx.extern_names.size()) raise_invalid_format();
                    if (ix != last || (!ctx.extern_self[static_cast<std::size_t>(ix - 1)] && rel)) {
                        bad = true;
                        break;
                    }
                    external = true;
                }
            } else if (three_d) {
                const std::size_t ixti = rd16(f, p + 1);
                if (!ctx.xti || ixti >= ctx.xti->size()) raise_invalid_format();
                XtiEntry& x = (*ctx.xti)[ixti];
                if (x.supbook < 0 || static_cast<std::size_t>(x.supbook) >= ctx.supbook_kinds.size())
                    raise_invalid_format();
                const std::uint16_t kind = ctx.supbook_kinds[static_cast<std::size_t>(x.supbook)];
                const std::int16_t count = ctx.supbook_sheets[static_cast<std::size_t>(x.supbook)];
                if (kind == 1) {
                    const auto n = static_cast<std::int16_t>(ctx.sheet_names.size());
                    if (x.first_sheet >= n) raise_invalid_format();
                    if (x.last_sheet >= n) x.last_sheet = x.first_sheet;
                    if (x.first_sheet < 0 || x.last_sheet < 0 || x.first_sheet != x.last_sheet) { bad = true; break; }
                    const auto s = static_cast<std::size_t>(x.first_sheet);
                    if (!rel && row_of(r1) >= static_cast<std::uint32_t>(ctx.sheet_rows[s])) { bad = true; break; }
                    base = ctx.sheet_bases[s];
                } else if (kind == 4) {
                    if (x.first_sheet >= count || x.last_sheet >= count) raise_invalid_format();
                    if (x.first_sheet < 0 || x.last_sheet < 0 || x.first_sheet != x.last_sheet || rel) {
                        bad = true;
                        break;
                    }
                    external = true;
                } else if (kind == 2) {
                    external = true;
                } else {
                    bad = true;
                    break;
                }
            }
            const std::int32_t fr = static_cast<std::int32_t>(row_of(r1)), lr = static_cast<std::int32_t>(row_of(r2));
            const std::int32_t fc = static_cast<std::int32_t>(col_of(c1)), lc = static_cast<std::int32_t>(col_of(c2));
            if (three_d && !biff5) {
                // Rows, columns, then the index.
                const std::uint16_t ix = rd16(f, p + 1);
                if (area) {
                    const std::uint16_t a = rd16(f, r1), bb = rd16(f, r2), c = rd16(f, c1), d = rd16(f, c2);
                    wr16(f, p + 1, a); wr16(f, p + 3, bb); wr16(f, p + 5, c); wr16(f, p + 7, d); wr16(f, p + 9, ix);
                } else {
                    const std::uint16_t a = rd16(f, r1), c = rd16(f, c1);
                    wr16(f, p + 1, a); wr16(f, p + 3, c); wr16(f, p + 5, ix);
                }
            }
            if (external || rel) {
                v |= kDefDependent;
            } else if (p == 0 && size == cce) {
                NameRecord rec;
                rec.text = def.text;
                if (ctx.sheet_prefix && three_d && !(def.flags & kDefSheetLocal) && base >= 0) {
                    std::string sheet;
                    for (std::size_t s = 0; s < ctx.sheet_bases.size(); ++s)
                        if (ctx.sheet_bases[s] == base && ctx.sheet_rows[s] > 0) sheet = ctx.sheet_names[s];
                    rec.text = (def.flags & kDefNotAlnum) ? sheet + "__" + def.text.substr(1)
                                                          : sheet + "_" + def.text;
                    for (const NameDefinition& d : definitions)
                        if ((d.flags & kDefSheetLocal) && d.text == rec.text) {
                            rec.text += "_global";
                            break;
                        }
                }
                rec.sheet_base = base;
                rec.first_col = fc;
                rec.first_row = fr;
                rec.last_col = lc;
                rec.last_row = lr;
                rec.flags = area ? 1 : 0;
                rec.definition = static_cast<int>(index);
                records.push_back(rec);
                def.name_record = static_cast<int>(records.size() - 1);
                v |= area ? (kDefRange | kDefArea) : kDefRange;
            }
            break;
        }
        default:
            bad = true;
            break;
        }
        if (bad) break;
        need(cce, p, size);
        p += size;
    }
    def.formula = std::move(f);
    if (bad) {
        not_implemented(def, ctx);
        return kDefNotImplemented;
    }
    return v;
}

void NameTable::resolve(NameContext& ctx) {
    if (names_resolved) return;
    auto settle = [&](std::size_t i, int v) {
        NameDefinition& def = definitions[i];
        if (v != 0) {
            def.flags = static_cast<std::uint16_t>(def.flags | v);
            return;
        }
        def.flags |= kDefFormula;
        NameRecord rec;
        rec.text = def.text;
        rec.flags = 0x14;
        rec.definition = static_cast<int>(i);
        records.push_back(rec);
        def.name_record = static_cast<int>(records.size() - 1);
    };
    for (;;) {
        bool any_deferred = false, any_resolved = false;
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            if (definitions[i].resolved()) continue;
            bool deferred = false;
            const int v = scan_definition(i, ctx, false, deferred);
            if (deferred) {
                any_deferred = true;
                continue;
            }
            any_resolved = true;
            settle(i, v);
        }
        if (!(any_deferred && any_resolved)) break;
    }
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        if (definitions[i].resolved()) continue;
        bool deferred = false;
        settle(i, scan_definition(i, ctx, true, deferred));
    }
    names_resolved = true;
}

}  // namespace jov::workbook
