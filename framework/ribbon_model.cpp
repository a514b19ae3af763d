/*
 * Reads the ribbon's text definition into tabs, groups, controls and pop-up bars, and answers
 * lookups on the result. Parse takes one line at a time: split_line cuts it into words, attributes
 * and flags, and the first word decides whether it opens a section or adds to the open one. Bars
 * may come after the tabs that use them, so links from tab controls to bars are settled in a
 * second pass. Errors detected here throw RibbonDefinitionError with the line number. The lookups
 * return pointers into the model's own vectors, which stay good only while those vectors do not
 * grow.
 */
#include "framework/ribbon_model.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <set>

namespace jov::fw {

int RibbonControl::Add(std::string entry, long long data) {
    entries.push_back({std::move(entry), data, {}});
    return static_cast<int>(entries.size()) - 1;
}

void RibbonControl::Insert(int position, std::string entry, long long data) {
    // An out-of-range position goes to the nearest end instead of failing: with 3 entries, -5
    // becomes 0 and 9 becomes 3, which appends.
    position = std::clamp(position, 0, static_cast<int>(entries.size()));
    entries.insert(entries.begin() + position, {std::move(entry), data, {}});
    // Keeps current on the same entry after the shift: with current 2, an insert at 1 or 2 makes
    // it 3, and one at 3 leaves it. With nothing selected, -1 is below every clamped position and
    // stays.
    if (current >= position) ++current;
}

int RibbonControl::Find(std::string_view entry) const {
    // The comparison is exact, including case, and of equal entries the first wins.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].text == entry) return static_cast<int>(i);
    return -1;
}

void RibbonControl::Select(int position) {
    if (position < 0 || position >= static_cast<int>(entries.size())) {
        // Only the index is cleared; text keeps its value, so a box can hold text that matches no
        // entry.
        current = -1;
        return;
    }
    current = position;
    text = entries[static_cast<size_t>(position)].text;
}

RibbonControl* RibbonGroup::Find(int wanted) {
    for (auto& c : controls)
        if (c.id == wanted) return &c;
    return nullptr;
}

const RibbonControl* RibbonGroup::Find(int wanted) const {
    return const_cast<RibbonGroup*>(this)->Find(wanted);
}

namespace {

// One line of the definition: its words, with quoted texts taken whole and `key=value` pairs.
struct Line {
    std::vector<std::string> words;
    std::map<std::string, std::string> attrs;
    std::set<std::string> flags;
};

[[noreturn]] void fail(int line_no, const std::string& what) {
    throw RibbonDefinitionError("ribbon definition line " + std::to_string(line_no) + ": " + what);
}

// Cuts a line from left to right, with i as the cursor shared with read_value. For example, combo
// 120 "Font size" width=80 clear gives the words combo, 120 and Font size, the attribute width
// with the value 80, and the flag clear.
Line split_line(std::string_view s, int line_no) {
    Line line;
    size_t i = 0;
    auto read_value = [&]() -> std::string {
        if (i < s.size() && s[i] == '"') {
            size_t end = s.find('"', i + 1);
            if (end == std::string_view::npos) fail(line_no, "unterminated text");
            std::string v(s.substr(i + 1, end - i - 1));
            i = end + 1;
            return v;
        }
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        return std::string(s.substr(start, i - start));
    };
    while (true) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        if (s[i] == '"') {
            // Quoted text is a word wherever it stands, even after attributes, so one too many
            // trips the word counts checked later.
            line.words.push_back(read_value());
            continue;
        }
        size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '=') ++i;
        std::string word(s.substr(start, i - start));
        if (i < s.size() && s[i] == '=') {
            ++i;
            // A repeated key keeps its last value.
            line.attrs[word] = read_value();
        } else if (line.words.size() < 3 && line.attrs.empty()) {
            line.words.push_back(word);
        } else {
            // Reached by a bare word after the third word or after any attribute, so flags must
            // come behind those; an earlier one is taken as a word.
            line.flags.insert(word);
        }
    }
    return line;
}

int to_int(const std::string& s, int line_no) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that does not fit, so the end check refuses 12px,
    // while an empty or overflowing number fails through ec.
    if (ec != std::errc() || end != s.data() + s.size()) fail(line_no, "not a number: '" + s + "'");
    return v;
}

// An id is a number, or with `names` a name that `names` knows.
int to_id(const std::string& s, const RibbonIdNames& names, int line_no) {
    // The cast is needed because isalpha is undefined for negative char values. Text that starts
    // otherwise, such as with a digit or a minus sign, is read as a number even when names is
    // given.
    if (!names || s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return to_int(s, line_no);
    std::optional<int> id = names(s);
    if (!id) fail(line_no, "unknown id name '" + s + "'");
    return *id;
}

const std::map<std::string, RibbonKind>& kinds() {
    // Built once, on the first call. parse_control compares iterators from separate calls, which
    // works because each call returns this same map.
    static const std::map<std::string, RibbonKind> k = {
        {"button", RibbonKind::Button},
        {"item", RibbonKind::Button},  // a menu item of a pop-up bar
        {"popup", RibbonKind::Popup},
        {"buttonpopup", RibbonKind::ButtonPopup},
        {"split", RibbonKind::Split},
        {"combo", RibbonKind::Combo},
        {"edit", RibbonKind::Edit},
        {"label", RibbonKind::Label},
        {"check", RibbonKind::Check},
        {"radio", RibbonKind::Radio},
        {"gallery", RibbonKind::Gallery},
        {"colourpopup", RibbonKind::ColourPopup},
        {"colour", RibbonKind::Colour},
        {"colourselector", RibbonKind::ColourSelector},
        {"windows", RibbonKind::Windows},
        {"recent", RibbonKind::Recent},
    };
    return k;
}

std::string attr(const Line& line, const char* key) {
    // A missing key and an empty value both come back as the empty string, so code that must tell
    // them apart looks in attrs itself, as Parse does for select.
    auto it = line.attrs.find(key);
    return it == line.attrs.end() ? std::string() : it->second;
}

int int_attr(const Line& line, const char* key, int line_no) {
    auto it = line.attrs.find(key);
    return it == line.attrs.end() ? 0 : to_int(it->second, line_no);
}

int id_attr(const Line& line, const char* key, const RibbonIdNames& names, int line_no) {
    auto it = line.attrs.find(key);
    return it == line.attrs.end() ? 0 : to_id(it->second, names, line_no);
}

// Builds a control from its line alone: the bar id is stored without a lookup, and select and
// clear are left to Parse, which applies them to controls in tab groups.
RibbonControl parse_control(const Line& line, const RibbonIdNames& names, int line_no) {
    if (line.words.size() != 3) fail(line_no, "a control needs a kind, an id and a caption");
    auto kind = kinds().find(line.words[0]);
    if (kind == kinds().end()) fail(line_no, "unknown control kind '" + line.words[0] + "'");
    RibbonControl c;
    c.kind = kind->second;
    c.id = to_id(line.words[1], names, line_no);
    c.caption = line.words[2];
    c.tip = attr(line, "tip");
    c.description = attr(line, "desc");
    c.key_tip = attr(line, "keytip");
    c.bar = id_attr(line, "bar", names, line_no);
    c.icon = id_attr(line, "icon", names, line_no);
    c.width = int_attr(line, "width", line_no);
    c.height = int_attr(line, "height", line_no);
    c.drop_width = int_attr(line, "dropwidth", line_no);
    c.text = attr(line, "edit");
    for (const auto& f : line.flags)
        if (f != "clear") fail(line_no, "unknown flag '" + f + "'");
    return c;
}

}  // namespace

RibbonModel RibbonModel::Parse(std::string_view text, const RibbonIdNames& names) {
    RibbonModel m;
    enum class Section { None, Tab, Bar, File, Quick } section = Section::None;
    // A tab control's fixed entries come from its bar, which follows the tabs: the entries,
    // the `select` and the `clear` of those controls are applied at the end.
    struct Pending {
        // Indices rather than pointers, because the vectors still grow while lines are read and
        // growth can move the controls.
        size_t tab, group, control;
        std::optional<std::string> select;
        bool clear;
        int line_no;
    };
    std::vector<Pending> pending;
    int line_no = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_no;
        // With CRLF line ends, the cut at the newline leaves a carriage return that would
        // otherwise stick to the last word.
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        size_t first = raw.find_first_not_of(" \t");
        // A # starts a comment only as the first non-blank character; later in a line it is
        // ordinary text. Skipped lines still count in line_no.
        if (first == std::string_view::npos || raw[first] == '#') {
            if (end == text.size()) break;
            continue;
        }
        Line line = split_line(raw, line_no);
        const std::string& head = line.words[0];
        if (head == "tab") {
            if (line.words.size() != 3) fail(line_no, "a tab needs an id and a caption");
            RibbonTab tab;
            tab.id = to_id(line.words[1], names, line_no);
            tab.caption = line.words[2];
            tab.context_colour = int_attr(line, "context", line_no);
            tab.context_caption = attr(line, "contextcaption");
            for (const auto& f : line.flags) {
                if (f == "hidden")
                    tab.visible = false;
                else
                    fail(line_no, "unknown flag '" + f + "'");
            }
            m.tabs_.push_back(std::move(tab));
            section = Section::Tab;
        } else if (head == "group") {
            // The section is Tab only after a tab was pushed, so back() below has an element. A
            // bar, file or quick line closes the tab to further groups.
            if (section != Section::Tab) fail(line_no, "a group outside a tab");
            if (line.words.size() != 3) fail(line_no, "a group needs an id and a caption");
            RibbonGroup g;
            g.id = to_id(line.words[1], names, line_no);
            g.caption = line.words[2];
            g.option_id = id_attr(line, "option", names, line_no);
            g.option_tip = attr(line, "optiontip");
            g.option_description = attr(line, "optiondesc");
            g.option_key_tip = attr(line, "optionkeytip");
            for (const auto& f : line.flags) {
                if (f == "grouped")
                    g.grouped = true;
                else if (f == "centred")
                    g.centred = true;
                else
                    fail(line_no, "unknown flag '" + f + "'");
            }
            m.tabs_.back().groups.push_back(std::move(g));
        } else if (head == "bar") {
            if (line.words.size() != 2) fail(line_no, "a bar needs an id");
            RibbonMenuBar bar;
            bar.id = to_id(line.words[1], names, line_no);
            // Checked before the push, as FindBar would otherwise find the new bar itself.
            if (m.FindBar(bar.id)) fail(line_no, "bar " + line.words[1] + " defined twice");
            m.bars_.push_back(std::move(bar));
            section = Section::Bar;
        } else if (head == "file" || head == "quick") {
            if (line.words.size() != 1) fail(line_no, "'" + head + "' takes nothing");
            section = head == "file" ? Section::File : Section::Quick;
        } else if (head == "entry") {
            if (section != Section::Bar || line.words.size() != 2)
                fail(line_no, "an entry belongs to a bar and has one text");
            m.bars_.back().entries.push_back(line.words[1]);
        } else {
            RibbonControl c = parse_control(line, names, line_no);
            switch (section) {
                case Section::Tab: {
                    auto& tab = m.tabs_.back();
                    if (tab.groups.empty()) fail(line_no, "a control outside a group");
                    tab.groups.back().controls.push_back(std::move(c));
                    Pending p{m.tabs_.size() - 1, tab.groups.size() - 1,
                              tab.groups.back().controls.size() - 1, std::nullopt,
                              line.flags.count("clear") > 0, line_no};
                    if (line.attrs.count("select")) p.select = line.attrs.at("select");
                    pending.push_back(std::move(p));
                    break;
                }
                case Section::Bar: m.bars_.back().items.push_back(std::move(c)); break;
                case Section::File: m.file_menu_.push_back(std::move(c)); break;
                case Section::Quick: m.quick_.push_back(std::move(c)); break;
                case Section::None: fail(line_no, "a control outside a tab, bar, file or quick section");
            }
        }
        if (end == text.size()) break;
    }

    // Every bar a control opens must exist; a combo box starts with its bar's fixed entries
    // unless it is marked `clear`.
    for (const Pending& p : pending) {
        RibbonControl& c = m.tabs_[p.tab].groups[p.group].controls[p.control];
        if (c.bar != 0) {
            const RibbonMenuBar* bar = m.FindBar(c.bar);
            if (!bar) fail(p.line_no, "bar " + std::to_string(c.bar) + " is not defined");
            if (c.kind == RibbonKind::Combo && !p.clear)
                for (const auto& e : bar->entries) c.Add(e);
        }
        if (p.select) {
            // Must follow the fill above, since it searches the control's own entries: a combo
            // marked clear has none yet, so giving it a select fails the parse. Select also
            // replaces any text set by the edit attribute.
            int at = c.Find(*p.select);
            if (at < 0) fail(p.line_no, "'" + *p.select + "' is not an entry of the box");
            c.Select(at);
        }
    }
    return m;
}

RibbonTab* RibbonModel::FindTab(int id) {
    for (auto& t : tabs_)
        if (t.id == id) return &t;
    return nullptr;
}

RibbonGroup* RibbonModel::FindGroup(int id) {
    for (auto& t : tabs_)
        for (auto& g : t.groups)
            if (g.id == id) return &g;
    return nullptr;
}

const RibbonGroup* RibbonModel::FindGroup(int id) const {
    return const_cast<RibbonModel*>(this)->FindGroup(id);
}

RibbonControl* RibbonModel::FindGroupControl(int group, int id) {
    RibbonGroup* g = FindGroup(group);
    return g ? g->Find(id) : nullptr;
}

RibbonControl* RibbonModel::FindGroupControlAt(int group, int position) {
    RibbonGroup* g = FindGroup(group);
    // Positions count from 0 over all the group's controls, labels included; an unknown group or a
    // position out of range gives null.
    if (!g || position < 0 || position >= static_cast<int>(g->controls.size())) return nullptr;
    return &g->controls[static_cast<size_t>(position)];
}

const RibbonMenuBar* RibbonModel::FindBar(int id) const {
    for (const auto& b : bars_)
        if (b.id == id) return &b;
    return nullptr;
}

std::vector<RibbonControl*> RibbonModel::ControlsWithId(int id) {
    std::vector<RibbonControl*> out;
    for (auto& t : tabs_)
        for (auto& g : t.groups)
            for (auto& c : g.controls)
                if (c.id == id) out.push_back(&c);
    return out;
}

std::vector<RibbonControl*> RibbonModel::BarItemsWithId(int id) {
    std::vector<RibbonControl*> out;
    for (auto& b : bars_)
        for (auto& c : b.items)
            if (c.id == id) out.push_back(&c);
    return out;
}

std::vector<int> RibbonModel::CommandIds() const {
    // The set removes duplicates and sorts: a command that sits in a group, a bar and the
    // quick-access list comes out once, in ascending order.
    std::set<int> ids;
    auto add = [&](const std::vector<RibbonControl>& controls) {
        for (const auto& c : controls) {
            // Labels, galleries' item lists and colour grids send no command of their own.
            if (c.kind == RibbonKind::Label || c.kind == RibbonKind::Windows) continue;
            if (c.id > 0) ids.insert(c.id);
        }
    };
    for (const auto& t : tabs_) {
        for (const auto& g : t.groups) {
            // The option id is held by the group, not among its controls, so it needs its own
            // insert.
            if (g.option_id > 0) ids.insert(g.option_id);
            add(g.controls);
        }
    }
    for (const auto& b : bars_) add(b.items);
    add(file_menu_);
    add(quick_);
    return {ids.begin(), ids.end()};
}

void RibbonModel::SetState(int id, bool enabled, std::optional<bool> checked) {
    // Reaches every copy of the command in the tabs' groups; pop-up bar items, File menu and
    // quick-access entries keep their state. Without a checked value the old mark stays.
    for (RibbonControl* c : ControlsWithId(id)) {
        c->enabled = enabled;
        if (checked) c->checked = *checked;
    }
}

}  // namespace jov::fw
