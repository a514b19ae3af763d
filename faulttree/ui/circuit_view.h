// The circuit window: a fault tree drawn as its series-parallel circuit, whose inputs are
// switched by clicking, or a cut-sets document's top event with one cut set at a time marked,
// stepped through with Up, Down, Home and End or picked in the "Select Cut Set" dialog. The
// window copies its picture (PNG and SVG) and prints it. What it needs of the program around it
// comes through CircuitViewShell.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "faulttree/geometry/circuit.h"
#include "faulttree/ui/circuit_paint.h"
#include "framework/doc_template.h"
#include "framework/document.h"

class QPainter;
class QPrinter;
class QScrollArea;

namespace jov::fw {
class MainFrameBase;
}

namespace jov::ft {

class CFaultTreeDoc;
class CCircuitView;

struct CircuitViewShell {
    // Shows or hides the ribbon's FAULT TREE tab.
    std::function<void(bool show)> show_fault_tree_tab;
    // Writes the status text of the cut set on show (empty: none).
    std::function<void(const std::string& text)> set_status_text;
};
CircuitViewShell& circuit_view_shell();

// The template of cut-sets documents: they open in the circuit window.
fw::DocTemplate::Matcher cut_set_matcher();
fw::DocTemplate::ViewFactory cut_set_view_factory();

// The series period the circuit diagrams show (kNoPeriod when none was chosen).
std::int32_t& ft_selected_period();

// Opens (or brings forward) the circuit window of a fault tree; null when its circuit cannot
// be built (the reason has been shown). A tree with series data asks for the period first;
// cancelling that ends the command.
CCircuitView* open_circuit_diagram(fw::MainFrameBase& frame, CFaultTreeDoc& tree);
// The circuit window open on the document, or null.
CCircuitView* find_circuit_view(const CFaultTreeDoc& doc);

// The canvas: draws the circuit with the logical origin at its centre.
class CircuitCanvas : public QWidget {
    Q_OBJECT
public:
    explicit CircuitCanvas(CCircuitView& view, QWidget* parent = nullptr);
    // The logical point under a widget point, and back.
    CircuitPoint ToLogical(QPoint p) const;
    QPoint ToWidget(CircuitPoint p) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The circuit's menu: zoom, redraw, back to the tree form and the cut-set choice.
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    CCircuitView& view_;
};

class CCircuitView : public fw::View {
    Q_OBJECT
public:
    explicit CCircuitView(fw::Document* document, QWidget* parent = nullptr);
    ~CCircuitView() override;

    CFaultTreeDoc& Doc() const { return *doc_; }
    Circuit& TheCircuit() { return circuit_; }
    CircuitCanvas* Canvas() const { return canvas_; }
    bool IsCutSets() const;
    CircuitMetrics Metrics() const;

    const fw::CommandTable& Commands() const override;
    void OnUpdate(fw::View* sender, int hint) override;
    void OnActivateView(bool active) override;

    // Builds the circuit again (and, on a cut-sets document, shows the first cut set); false
    // with the message shown when it cannot be built.
    bool Rebuild();
    // Marks the cut set on show on the circuit and writes the status text.
    void ShowCurrentCutSet();
    void NextCutSet();
    void PreviousCutSet();
    void FirstCutSet();
    void LastCutSet();
    // Runs the "Select Cut Set" dialog; OK shows the chosen set.
    void OnSelectCutSet();
    // Switches the input's event and evaluates the circuit again (fault-tree circuits).
    void ToggleInput(CircuitElement* input);
    // The status text of the cut set on show.
    std::string StatusText() const;

    // Draws the whole circuit (the painter's origin at the circuit's logical origin).
    void Paint(QPainter& painter, const CircuitPaintOptions& options);
    QByteArray PicturePng();
    QByteArray PictureSvg();
    void PrintOn(QPrinter& printer);

private:
    void OnLongNames();
    void OnCircuitDiagram();
    void OnCopy();
    void OnPrint(int id);
    void OnUpdateCommand(fw::CommandState& state);
    void Placed();

    CFaultTreeDoc* doc_;
    Circuit circuit_;
    CircuitCanvas* canvas_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    FtRect extents_{};
};

}  // namespace jov::ft
