/*
 * Loads a node's stored string tables into editable cells, changes the form of a column, and
 * stores the cells back. Cells lie in one flat list in which the node's last dimension runs
 * fastest, so a column is a run of ColumnLength() neighbouring cells. Named distributions are
 * converted to the current form on loading, which lets parsing, composing and committing deal with
 * ';' as the only separator. A commit also recomputes the node's flags from the probability cells.
 */
#include "nodedef/node_cells.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/pool.h"
#include "engine/named_distributions.h"
#include "model/draw_doc.h"
#include "model/node_info.h"
#include "model/string_table.h"

namespace jov {

namespace {

constexpr std::size_t kMaxCellText = 1023;
// The most dimensions a node's data can be entered over: conditioning events and own states.
constexpr std::size_t kMaxCellDimensions = 16;
constexpr char kTooManyInfluences[] = "Too many influences for data entry -- enter data in Jov code.";
constexpr char kEventsNeedNames[] = "Events require names and state names.";
constexpr char kCorruptNamedDistribution[] = "Node data corrupt -- invalid NAMEDIST signature";
// ModelNode.flags of a chance node whose named distributions all name the same one.
constexpr std::uint32_t kNodeOneDistribution = 0x8000;
// The longest distribution name compared when the node's named distributions are checked.
constexpr std::size_t kMaxDistributionName = 4095;
// The first byte of an entry that is a marker rather than text.
constexpr unsigned char kFirstMarker = 0x80;

bool is_named_marker(unsigned char c) { return c == kNamedDistribution || c == kNamedDistributionAlt; }

// A named distribution in the old form (marker 0xFF, the name, the parameters in parentheses
// separated by commas) becomes the current form (marker 0xFE, the name and every parameter
// followed by ';'). Raises, after the warning, for a marked entry of neither form.
void convert_named_cell(std::string& text) {
    // A first byte below 0x80 is ordinary text and stays as it is. For a marked entry, 0xFF
    // followed by "normal(0,1)" becomes 0xFE followed by "normal;0;1;".
    if (text.empty() || static_cast<unsigned char>(text[0]) < kFirstMarker) return;
    const auto marker = static_cast<unsigned char>(text[0]);
    if (marker == kOldNamedDistribution) {
        const std::size_t open = text.find('('), close = text.rfind(')');
        if (open != std::string::npos && close != std::string::npos && open < close) {
            text[0] = static_cast<char>(kNamedDistributionAlt);
            text[open] = ';';
            text[close] = ';';
            std::replace(text.begin(), text.end(), ',', ';');
            return;
        }
    } else if (is_named_marker(marker)) {
        return;
    }
    show_warning(kCorruptNamedDistribution);
    raise_error_text(nullptr);
}

bool same_name_nocase(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The texts of a working table as the model would hand it to the pop-up; the block goes back to
// the pool at once.
std::vector<std::string> working_texts(CDrawDoc& doc, const ModelNode& node, int t, int cell_count, bool both) {
    WorkingTable slot = make_working_table(doc, node, t, cell_count, both);
    std::vector<std::string> texts;
    if (auto decoded = decode_string_table(slot.block, slot.count, slot.size)) texts = std::move(*decoded);
    if (slot.block) pool_free(doc.pool, slot.block);
    // A block that could not be decoded, or that holds another number of entries, gives empty
    // cells, so the caller gets exactly cell_count texts in every case.
    if (static_cast<int>(texts.size()) != cell_count) texts.assign(static_cast<std::size_t>(cell_count), std::string());
    return texts;
}

}  // namespace

int NodeCells::ColumnLength() const {
    // At least 1, because ColumnStart divides by it.
    return dim_states.empty() ? 1 : std::max<int>(1, static_cast<int>(dim_states.back().size()));
}

// Peels the indices off from the last dimension to the first, as with the digits of a number. With
// dimensions of 2 and 3 states, cell 4 gives 4 % 3 = 1 for the last and then 1 % 2 = 1 for the
// first.
std::vector<int> NodeCells::Indices(int cell) const {
    std::vector<int> out(dim_states.size(), 0);
    for (std::size_t k = dim_states.size(); k-- > 0;) {
        const int size = std::max<int>(1, static_cast<int>(dim_states[k].size()));
        out[k] = cell % size;
        cell /= size;
    }
    return out;
}

// Rounds down to a multiple of the column length: with 3 states, cells 3, 4 and 5 start at 3.
int NodeCells::ColumnStart(int cell) const { return cell - cell % ColumnLength(); }

int node_table_of(int mode, int cell_table) {
    if (mode == kDataValues) return 1;
    if (mode == kDataProbabilities) return 0;
    return cell_table == 0 ? 0 : 1;
}

NodeCells load_node_cells(CDrawDoc& doc, const ModelNode& node, int mode) {
    NodeCells cells;
    cells.mode = mode;
    const std::uint32_t mask = mode == kDataValues ? kArcValues : kArcProbabilities;
    std::vector<const ModelNode*> dims;
    if (!doc.GridOf(&node, mask, dims))
        raise_error_text(dims.size() >= kMaxCellDimensions ? kTooManyInfluences : kEventsNeedNames);
    int count = 1;
    for (const ModelNode* d : dims) {
        cells.dim_names.push_back(d->GetNameOrUnnamed(true));
        cells.dim_nodes.push_back(const_cast<ModelNode*>(d));
        std::vector<std::string> states;
        d->GetStateNames(states, true);
        // An event without state names still takes up its share of the grid, with at least one
        // blank state, so that the product below cannot become 0.
        if (states.empty()) states.assign(static_cast<std::size_t>(std::max<int>(1, d->state_count)), std::string());
        count *= static_cast<int>(states.size());
        cells.dim_states.push_back(std::move(states));
    }
    const int tables = mode == kDataBoth ? 2 : 1;
    for (int c = 0; c < tables; ++c) {
        const int t = node_table_of(mode, c);
        // The fit is judged by the total number of entries against the product of the dimension
        // sizes.
        const bool fits = node.tables[t] && node.table_entries[t] == count;
        if (fits) {
            if (auto decoded = decode_string_table(node.tables[t], node.table_entries[t], node.table_bytes[t]))
                cells.tables[c] = std::move(*decoded);
            if (c == 0 && mode != kDataValues)
                for (std::string& text : cells.tables[c]) convert_named_cell(text);
        }
        // Also reached when the stored table fitted but did not decode, since the cells are then
        // still empty.
        if (static_cast<int>(cells.tables[c].size()) != count) {
            // A table of another shape is not shown; the empty (or default) cells replace it.
            ModelNode blank = node;
            // Only the copy loses its table, so the working table is built as for a node without
            // data while the caller's node stays unchanged.
            blank.tables[t] = nullptr;
            cells.tables[c] = working_texts(doc, blank, t, count, mode == kDataBoth);
        }
    }
    return cells;
}

void commit_node_cells(CDrawDoc& doc, ModelNode& node, const NodeCells& cells) {
    const int tables = cells.mode == kDataBoth ? 2 : 1;
    for (int c = 0; c < tables; ++c) {
        const int t = node_table_of(cells.mode, c);
        const std::vector<std::string>& texts = cells.tables[c];
        // An all-empty table is passed on as an empty vector, which is what makes the store drop
        // it.
        const bool empty = std::all_of(texts.begin(), texts.end(), [](const std::string& s) { return s.empty(); });
        if (!store_string_table(doc.pool, node, t, empty ? std::vector<std::string>() : texts, cells.ColumnLength()))
            raise_engine_error(kErrInsufficientMemory);
    }
    // In the values mode, cell table 0 holds values and says nothing about distributions, so the
    // flags are left alone.
    if (node.kind == kChanceNode && cells.mode != kDataValues) {
        // 0x4: named distributions are present; 0x8000: all of them name the same one.
        node.flags &= ~(kNodeNamedDistributions | kNodeOneDistribution);
        bool seen = false;
        std::string first;
        for (const std::string& text : cells.tables[0]) {
            if (text.empty() || static_cast<unsigned char>(text[0]) < kFirstMarker) continue;
            node.flags |= kNodeNamedDistributions;
            const std::size_t semi = text.find(';', 1);
            // Takes the characters between the marker and the first ';': in a marker followed by
            // "normal;0;1;" the ';' is at 7, so six characters are taken. The comparison with the
            // first name is case-sensitive.
            const std::string name = text.substr(1, std::min(semi == std::string::npos ? text.size() : semi - 1,
                                                             kMaxDistributionName));
            if (!seen) {
                seen = true;
                first = name;
                node.flags |= kNodeOneDistribution;
            } else if (name != first) {
                node.flags &= ~kNodeOneDistribution;
                // A second name settles both flags, so later cells cannot change the result.
                break;
            }
        }
    }
}

NamedCell parse_named_cell(const std::string& text) {
    NamedCell cell;
    if (text.empty() || !is_named_marker(static_cast<unsigned char>(text[0]))) return cell;
    cell.marker = static_cast<unsigned char>(text[0]);
    std::size_t semi = text.find(';', 1);
    cell.name = text.substr(1, semi == std::string::npos ? std::string::npos : semi - 1);
    // Each pass takes the text between two ';'. An empty parameter is kept as an empty string, so
    // positions hold, while text after the last ';' is ignored.
    while (semi != std::string::npos && semi + 1 <= text.size()) {
        const std::size_t next = text.find(';', semi + 1);
        if (next == std::string::npos) break;
        cell.parameters.push_back(text.substr(semi + 1, next - semi - 1));
        semi = next;
    }
    return cell;
}

std::string compose_named_cell(unsigned char marker, const std::string& name, const std::vector<std::string>& parameters) {
    std::string body = name + ";";
    for (const std::string& p : parameters) {
        if (body.size() >= kMaxCellText) break;
        // With 1020 characters in the body, room is 3: two characters of the parameter and its ';'
        // fill it to 1023, and the parameters that follow are left out.
        const std::size_t room = kMaxCellText - body.size();
        // Each parameter keeps room for its ';'.
        body += p.substr(0, room > 0 ? room - 1 : 0);
        body += ';';
    }
    // Only a name that is too long by itself can still exceed the limit here.
    if (body.size() > kMaxCellText) body.resize(kMaxCellText);
    return std::string(1, static_cast<char>(marker)) + body;
}

bool set_column_form(NodeCells& cells, int cell, const std::string& name, bool sampled) {
    if (cell < 0 || cell >= cells.Count()) return false;
    const int first = cells.ColumnStart(cell);
    const int length = cells.ColumnLength();
    std::vector<std::string>& probs = cells.tables[0];
    // The first cell stands for the whole column, because a named distribution is written to every
    // cell of it. The parts are copies, so filling the column later does not disturb them.
    const NamedCell old = parse_named_cell(probs[static_cast<std::size_t>(first)]);
    auto fill = [&](std::vector<std::string>& table, const std::string& text) {
        for (int i = first; i < first + length && i < static_cast<int>(table.size()); ++i)
            table[static_cast<std::size_t>(i)] = text;
    };
    if (name.empty()) {
        // The column is already discrete: this counts as success, but modified stays as it was.
        if (!old.marker) return true;
        fill(probs, std::string());
        if (cells.HasValueTable()) fill(cells.tables[1], std::string());
        cells.modified = true;
        return true;
    }
    // The name is looked up before any cell is written, so an unknown name leaves the cells
    // untouched.
    const int code = find_named_distribution(name);
    if (code < 0) return false;
    const NamedDistribution& row = named_distribution_table[code];
    std::vector<std::string> parameters(static_cast<std::size_t>(row.parameter_count));
    unsigned char marker = sampled ? kNamedDistribution : kNamedDistributionAlt;
    if (old.marker) {
        // A column that is already named keeps its own marker; sampled matters only for a discrete
        // column.
        marker = old.marker;
        std::vector<std::string> before = old.parameters;
        // Padded to three entries so that the indices below exist. The copy loop also relies on
        // this: a distribution it fills from moved may not have more than three parameters.
        before.resize(3);
        // When the first parameter is a link, the parameters keep their positions and the
        // triangular shuffle is skipped.
        const bool link = !before[0].empty() && before[0][0] == '=';
        std::vector<std::string> moved = before;
        if (!link) {
            // A triangular's mode is its third parameter. "1;9;4;" moves to another distribution
            // as "4" in first place, and "5;2;" moves to a triangular as two empty parameters and
            // "5".
            if (same_name_nocase(old.name, "triangular")) moved = {before[2], "", ""};
            if (same_name_nocase(name, "triangular")) moved = {"", "", moved[0]};
        }
        const int old_code = find_named_distribution(old.name);
        const int old_count = old_code >= 0 ? named_distribution_table[old_code].parameter_count : 0;
        // Rows the old distribution did not have start empty, except the mode a triangular
        // takes over from the old first parameter.
        const bool to_triangular = !link && same_name_nocase(name, "triangular");
        for (int k = 0; k < row.parameter_count; ++k)
            if (k < old_count || to_triangular) parameters[static_cast<std::size_t>(k)] = moved[static_cast<std::size_t>(k)];
    } else if (cells.HasValueTable() && !sampled) {
        fill(cells.tables[1], "*");
    }
    // Writes the name as the distribution table spells it, whatever spelling the caller passed.
    fill(probs, compose_named_cell(marker, row.name, parameters));
    cells.modified = true;
    return true;
}

int clean_database_link(std::string& text) {
    if (text.rfind("=[", 0) != 0) return 0;
    int changes = 0;
    std::string out;
    // Blanks go first, so that "[ 0 ]" is recognised as "[0]" below. "=[db]tab[ 0 ][]" becomes
    // "=[db]tab[1]" with 4 changes: two blanks, one index, one empty pair.
    for (char c : text) {
        if (c == ' ') {
            ++changes;
            continue;
        }
        out += c;
    }
    for (std::size_t at = out.find("[0]"); at != std::string::npos; at = out.find("[0]", at + 3)) {
        out.replace(at, 3, "[1]");
        ++changes;
    }
    // The search resumes at the same position, because the erase has moved the following text
    // there.
    for (std::size_t at = out.find("[]"); at != std::string::npos; at = out.find("[]", at)) {
        out.erase(at, 2);
        ++changes;
    }
    text = out;
    return changes;
}

}  // namespace jov
