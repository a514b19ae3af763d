// The strategy table window: the table's grid (one row per strategy, one column per table
// decision with its alternatives listed down the column and the markers of the strategies that
// choose them), selection by click, choices changed by dragging a strategy's marker, columns
// reordered by dragging their header, the edit commands of its context menu, Copy, Print, Page
// Setup, Format Table and Full Screen. Every edit is written into the model document at once. The window lives in
// the strategy table dialog, which undoes its edits on Cancel.
#pragma once

#include <QDialog>
#include <QFont>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "framework/dialogs.h"
#include "framework/text_print.h"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPainter;
class QPrinter;
class QPushButton;

namespace jov {

class CDrawDoc;

// Where the table puts each thing, for drawing and hit tests alike.
struct StrategyLayout {
    struct Marker {
        int strategy;
        QRect box;
    };
    struct Column {
        QRect name_cell, header_cell;
        std::vector<QRect> labels, areas;
        std::vector<QPoint> label_at;
        std::vector<Marker> markers;
    };
    int column_width = 0;
    int header_height = 0;
    int top = 0;         // y of the header's top edge (below the titles)
    int row_height = 0;
    int bottom = 0;      // lowest y any alternative reached
    QPoint title_at, subtitle_at;
    std::vector<QRect> strategy_names, strategy_rows;
    std::vector<QPoint> strategy_name_at;
    std::vector<QRect> strategy_markers;
    std::vector<Column> columns;
};

// What the user is told when printing the table fails: the printer could not be started or
// finished, the memory ran out while drawing, or anything else went wrong on the way.
inline constexpr char kPrintFailed[] = "General error printing node data";
inline constexpr char kPrintOutOfMemory[] = "Out of memory printing node data";
inline constexpr char kPrintUnexpected[] = "Unexpected error printing node data";
// Prints on `printer` what `draw` draws; the warning to give when that failed, empty when
// it printed. The printer is closed on every path and a mouse capture is released after an
// unexpected failure.
std::string print_node_data(QPrinter& printer, const std::function<void(QPainter&)>& draw);

// Where the table lands on a printed page: the top-left corner in printer pixels and the one
// scale of both directions that fits a window of `window` pixels within the printable `page`
// less the margins (inches at `dpi_x` and `dpi_y` dots per inch, truncated to whole dots).
struct TablePrintPlace {
    QPointF origin;
    double scale;
};
TablePrintPlace table_print_place(const QSize& page, double dpi_x, double dpi_y, const fw::PrintMargins& margins,
                                  const QSize& window);

// The name editor of a strategy, a decision or an alternative.
class CStrategyNameEditor : public QDialog {
    Q_OBJECT
public:
    CStrategyNameEditor(const QString& text, const QFont& font, QWidget* parent);
    QLineEdit* Edit() const { return edit_; }
    std::string Text() const;

private:
    QLineEdit* edit_;
};

class CStrategyWindow : public QWidget {
    Q_OBJECT
public:
    enum Command {
        kAddStrategy,
        kAddNewDecision,
        kAddAlternative,
        kAddExistingDecision,
        kBreakOutDecision,
        kRename,
        kDelete,
    };
    CStrategyWindow(CDrawDoc& doc, QWidget* parent = nullptr);

    CDrawDoc& Doc() const { return doc_; }
    // The laid-out table over the window.
    StrategyLayout Layout() const;
    int SelectedStrategy() const { return strategy_; }
    int SelectedDecision() const { return decision_; }
    int SelectedAlternative() const { return alternative_; }
    // Picks the cell under the point (a strategy row, a decision header or an alternative area).
    void SelectAt(const QPoint& at);
    // The marker size (16 large, 8 small); -1 picks by fit, 0 small, 1 large.
    int SelectImageList(int choice);
    int MarkerSize() const { return marker_; }
    bool LargeMarkers() const { return marker_ == kLargeMarker; }
    // Makes the fonts again from the model's table fonts: three quarters of their size, their
    // full size while the window fills the screen.
    void Refresh();
    // The window fills the screen (its host asks for it); the fonts follow.
    void SetFullScreen(bool full);
    bool FullScreen() const { return full_screen_; }
    // The table's five fonts as drawn now (title, column titles, names, alternatives, markers).
    const QFont& TableFont(int i) const { return fonts_[i]; }
    // Asked by "Full Screen" in the context menu and the bar: the host switches.
    std::function<void()> toggle_full_screen;
    // Runs a command of the context menu; whether it may run now.
    void Run(Command command);
    bool CanRun(Command command) const;
    QMenu* ContextMenu() const { return menu_; }
    // Draws the table into the rectangle of any painter.
    void DrawTable(QPainter& painter, const QRect& rect);
    void OnCopy();
    void OnPrint();
    void OnFormat();
    // The modal name editor; tests reach it through the active modal widget.
    bool EditSelectedName(bool new_item);
    // Called after every change of the model.
    std::function<void()> changed;
    // The page settings' margins (inches) the table is printed within; none: no margins.
    std::function<fw::PrintMargins()> page_margins;
    // A point of the diagram where new decisions are put.
    QPointF drop_point;
    // Picks existing decisions (positions in the list); empty when cancelled.
    std::function<std::vector<int>(const std::string& caption, const std::vector<std::string>& names)>
        choose_decisions;

    static constexpr int kLargeMarker = 16;
    static constexpr int kSmallMarker = 8;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    StrategyLayout LayoutIn(const QRect& rect, int marker) const;
    void Changed();
    void DrawMarker(QPainter& painter, int strategy, const QRect& box) const;

    CDrawDoc& doc_;
    QFont fonts_[5];
    int marker_ = kLargeMarker;
    bool full_screen_ = false;
    QAction* full_screen_item_ = nullptr;
    int strategy_ = -1, decision_ = -1, alternative_ = -1;
    enum class Drag { None, Strategy, Decision } drag_ = Drag::None;
    bool button_down_ = false;
    QPoint drag_at_;
    QMenu* menu_;
};

// The dialog that holds the strategy table window. Its edits go into the model as they are
// made; Cancel restores the model as it was when the dialog opened. F1 opens the help of a
// node's data shown as a strategy table.
class CStrategyTableDialog : public fw::Dialog {
    Q_OBJECT
public:
    // `new_table`: the table was made just before; Cancel then takes it away again.
    CStrategyTableDialog(CDrawDoc& doc, QWidget* parent = nullptr, bool new_table = false);
    CStrategyWindow* Window() const { return window_; }
    QPushButton* Button(const QString& name) const;
    QCheckBox* FullScreenBox() const { return full_screen_; }
    // Fills the screen with the table, or goes back to the dialog's own size.
    void SetFullScreen(bool full);
    void accept() override;
    void reject() override;

private:
    CDrawDoc& doc_;
    CStrategyWindow* window_;
    QCheckBox* full_screen_;
    bool changed_ = false;
    bool new_table_ = false;
};

}  // namespace jov
