// Commands and their routing. A command is a number (the ids the program's menus, ribbon and
// keys use); each has one QAction in the application. A class that handles commands keeps a
// table of its handlers (a CommandTable, made once per class and chained to its base class's
// table) and returns it from Commands(). A command is offered, in order, to the active view, its
// document, the main frame and the application; the first target whose table has a handler for
// it runs it. Update handlers set whether a command is enabled or checked and its label; they
// are looked up the same way. A command that no target handles is disabled.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <unordered_map>

namespace jov::fw {

class CommandTarget;

// What the update pass asks of one command; the update handler fills it.
struct CommandState {
    int id = 0;
    bool enabled = true;
    std::optional<bool> checked;  // unset: the command is not a check item
    std::optional<QString> text;  // unset: the label stays as it is
    QString reason;               // why the command is disabled: the status bar shows it on hover

    void Enable(bool on = true) { enabled = on; }
    // Enables the command, or disables it with the reason the user is shown.
    void EnableOr(bool on, const QString& why) {
        enabled = on;
        reason = on ? QString() : why;
    }
    void SetCheck(bool on = true) { checked = on; }
    void SetText(const QString& label) { text = label; }
};

class CommandTable {
public:
    using Handler = std::function<void(CommandTarget&, int id)>;
    using UpdateHandler = std::function<void(CommandTarget&, CommandState&)>;

    // `base`: the table of the base class, searched after this one (null: none).
    explicit CommandTable(const CommandTable* base = nullptr) : base_(base) {}

    // A handler `T::fn()` for the command `id`.
    template <class T>
    CommandTable& On(int id, void (T::*fn)()) {
        entries_[id].handler = [fn](CommandTarget& t, int) { (static_cast<T&>(t).*fn)(); };
        return *this;
    }
    // A handler `T::fn(id)` for every command from `first` to `last`.
    template <class T>
    CommandTable& OnRange(int first, int last, void (T::*fn)(int)) {
        for (int id = first; id <= last; ++id)
            entries_[id].handler = [fn](CommandTarget& t, int i) { (static_cast<T&>(t).*fn)(i); };
        return *this;
    }
    // An update handler `T::fn(state)` for the command `id`.
    template <class T>
    CommandTable& OnUpdate(int id, void (T::*fn)(CommandState&)) {
        entries_[id].update = [fn](CommandTarget& t, CommandState& s) {
            (static_cast<T&>(t).*fn)(s);
        };
        return *this;
    }
    template <class T>
    CommandTable& OnUpdateRange(int first, int last, void (T::*fn)(CommandState&)) {
        for (int id = first; id <= last; ++id) OnUpdate(id, fn);
        return *this;
    }

    // The handler of `id` in this table or a base table, or null.
    const Handler* FindHandler(int id) const;
    const UpdateHandler* FindUpdate(int id) const;

private:
    struct Entry {
        Handler handler;
        UpdateHandler update;
    };
    const CommandTable* base_;
    std::unordered_map<int, Entry> entries_;
};

class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    // The handler table of the object's class. The base answers an empty table.
    virtual const CommandTable& Commands() const;

    // Runs the handler of `id` when the table has one; true when it ran.
    bool RunCommand(int id);
    // Runs the update handler of `id` when the table has one (true), or reports through
    // `has_handler` whether a command handler exists (so that the command stays enabled).
    bool RunUpdate(CommandState& state, bool& has_handler);
};

}  // namespace jov::fw
