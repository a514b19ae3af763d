// The text view of a policy tree window: the policy tree as an indented outline, one line per
// shown entry in pre-order. A click picks a line; Enter, Space or a double-click opens or
// closes the picked entry's branches; Tab goes back to the drawn tree. The optimal
// alternative of a decision ("-->" in the line) is shown highlighted.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <string>
#include <vector>

namespace jov {

class PolicyTree;

class PolicyTextModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PolicyTextModel(const PolicyTree& tree, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The entry of a row, or -1.
    int EntryAt(int row) const;
    int RowOf(int entry) const;
    // The shown entries changed (an expansion, a collapse, the other policy).
    void Refresh();

private:
    const PolicyTree& tree_;
    std::vector<int> rows_;
};

class PolicyTextView : public QListView {
    Q_OBJECT
public:
    explicit PolicyTextView(const PolicyTree& tree, QWidget* parent = nullptr);
    PolicyTextModel* Lines() const { return lines_; }
    // The picked entry, or -1.
    int PickedEntry() const;
    void Pick(int entry);

Q_SIGNALS:
    // Enter, Space or a double-click on the line of an entry.
    void EntryActivated(int entry);
    void EntryPicked(int entry);
    // Tab: the drawn tree is asked for.
    void DrawnViewAsked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    PolicyTextModel* lines_;
};

}  // namespace jov
