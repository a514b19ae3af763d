// The session log's pane: a rich-text control that the session log appends to (bold pieces
// keep their format), whose web addresses open when clicked, with the log's context menu.
#pragma once

#include <QTextEdit>
#include <string>
#include <string_view>

namespace jov {

struct LogCharFormat;

// The session log's default line limit and the lines cleared when it is passed, used while no
// workspace sets them.
inline constexpr int kDefaultLogLineLimit = 1000;
inline constexpr int kDefaultLogLinesToClear = 100;

class CLogEdit : public QTextEdit {
    Q_OBJECT
public:
    explicit CLogEdit(QWidget* parent = nullptr);

    // Appends `text` (a final line feed without a carriage return counts as a line end, as do
    // CR LF pairs) in `format` (null: the default), then leaves the caret after the text, or
    // at the start of the log when `caret_at_start` is set. When the log then holds more than
    // `line_limit` lines, its first `lines_to_clear` lines are removed.
    void AppendLog(std::string_view text, const LogCharFormat* format, bool caret_at_start,
                   int line_limit = kDefaultLogLineLimit,
                   int lines_to_clear = kDefaultLogLinesToClear);
    // The log's text, each line ended by CR LF but the last, as the log received it.
    std::string LogText() const;
    // The number of lines, counting the empty line after a final line end.
    int LineCount() const;
    // Selects the whole text.
    void SelectAllText();
    // The web address or file path at the viewport point `pos`, or empty.
    QString LinkAt(const QPoint& pos) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Tab stops every eight characters of the log's font, so that the columns of a tabbed
    // table (the cut-set listing, the percentiles) never run together.
    void SetTabStops();
    QString pressed_link_;
};

}  // namespace jov
