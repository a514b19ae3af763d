// The circuit window: a fault tree drawn as its series-parallel circuit, whose inputs are
// switched by clicking, or a cut-sets document's top event with one cut set at a time marked,
// stepped through with Up, Down, Home and End or picked in the "Select Cut Set" dialog. The
// window copies its picture (PNG and SVG) and prints it. What it needs of the program around it
// (the FAULT TREE tab, the status text) comes through fw::Shell.
#pragma once

#include <QWidget>
#include <string>

#include "faulttree/geometry/circuit.h"
#include "faulttree/ui/circuit_paint.h"
#include "framework/doc_template.h"
#include "framework/document.h"
#include "framework/shell.h"

class QPainter;
class QPrinter;
class QScrollArea;

namespace jov::fw {
class MainFrameBase;
}

namespace jov::ft {

class CFaultTreeDoc;
class CCircuitView;

// The template of cut-sets documents: they open in the circuit window, which asks `shell`.
fw::DocTemplate::Matcher cut_set_matcher();
fw::DocTemplate::ViewFactory cut_set_view_factory(fw::Shell& shell);

// The series period the circuit diagrams show (kNoPeriod when none was chosen).
std::int32_t& ft_selected_period();

// Opens (or brings forward) the circuit window of a fault tree; null when its circuit cannot
// be built (the reason has been shown). A tree with series data asks for the period first;
// cancelling that ends the command.
CCircuitView* open_circuit_diagram(fw::MainFrameBase& frame, fw::Shell& shell, CFaultTreeDoc& tree);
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
    CCircuitView(fw::Document* document, fw::Shell& shell, QWidget* parent = nullptr);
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

    // Writes the status text of the cut set on show (empty: none).
    void ShowStatus(const std::string& text);

    CFaultTreeDoc* doc_;
    fw::Shell& shell_;
    Circuit circuit_;
    CircuitCanvas* canvas_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    FtRect extents_{};
};

}  // namespace jov::ft
