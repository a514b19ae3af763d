// The selection dialogs of the program editor: a list of the values or the events of the
// compiled model of the current run, from which the user picks a name to type in, and a list of
// an event's states, from which the user picks the state of a conditioning event. Picking a
// state sets it as the event's current state in the run. Each list is a view over a row model of
// the names it offers.
#pragma once

#include <functional>
#include <string>

#include "framework/dialogs.h"
#include "framework/row_model.h"

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;

namespace jov {

struct CompiledModel;
struct Event;
struct InfluenceLink;
struct RunContext;

inline constexpr char kSelectEventValueHelp[] = "IDD_SEL_EVENTVAL";
inline constexpr char kSelectCondStateHelp[] = "IDD_SEL_COND_STATE";
// The longest text the editor takes from the selection, with room for its end.
inline constexpr std::size_t kPromptStringSize = 1024;

// Lists the values (value mode) or the events of `model`, sorted by name; OK takes the chosen
// name, a value led by "+" when an event has the same name, and with "Select Conditioning Event
// States" ticked the states of the events that condition it.
class CSelectEventValueDlg : public fw::Dialog {
    Q_OBJECT
public:
    CSelectEventValueDlg(CompiledModel& model, RunContext* context, bool value_mode,
                         QWidget* parent = nullptr);

    // The text to type in, filled by OK.
    const std::string& OutputText() const { return output_; }
    QListView* List() const { return list_; }
    QCheckBox* ConditioningBox() const { return conditioning_; }
    QLabel* Heading() const { return heading_; }
    QPushButton* OkButton() const { return ok_; }
    QCheckBox* ListValuesBox() const { return list_values_; }
    QPushButton* InfluencesButton() const { return influences_; }

    void accept() override;
    // Writes what the chosen value is computed from, or how long the chains of values that
    // depend on the chosen event are, to the session log.
    void OnInfluences();

private:
    void OnSelChangeList();

    CompiledModel& model_;
    RunContext* context_;
    bool value_mode_;
    std::string output_;
    QCheckBox* conditioning_;
    QLabel* heading_;
    fw::RowModel<QString>* names_;
    QListView* list_;
    QCheckBox* list_values_;
    QPushButton* influences_;
    QPushButton* ok_;
};

// Lists the states of `event`; OK with a state chosen makes it the event's current state in
// the run (and marks the event). With `state_required`, OK waits for a choice.
class CSelectCondStateDlg : public fw::Dialog {
    Q_OBJECT
public:
    CSelectCondStateDlg(Event& event, bool state_required, RunContext* context,
                        QWidget* parent = nullptr);

    bool StateSet() const { return state_set_; }
    // The chosen state (from 0), or -1.
    int ChosenState() const { return chosen_; }
    QListView* List() const { return list_; }
    QLabel* EventName() const { return event_name_; }
    QPushButton* OkButton() const { return ok_; }

    void accept() override;

private:
    void OnSelChangeList();

    Event& event_;
    bool state_required_;
    RunContext* context_;
    bool state_set_ = false;
    int chosen_ = -1;
    QLabel* event_name_;
    fw::RowModel<QString>* states_;
    QListView* list_;
    QPushButton* ok_;
};

// How a state question is run: by default modally; tests answer it themselves. Returns
// QDialog::Accepted or QDialog::Rejected.
using CondStateRunner = std::function<int(CSelectCondStateDlg&)>;
CondStateRunner set_cond_state_runner(CondStateRunner runner);

// Asks a state of each event of the conditioning list from `element` on, the last element
// first, and appends to `text` "|" before the last element's event name and "," before the
// others', each followed by "." and the chosen state's name when one was chosen. 1 when done,
// 2 when the user cancelled a question (the text keeps what was appended before it).
int select_condition_states(InfluenceLink* element, bool state_required, std::string& text,
                            RunContext* context, QWidget* parent = nullptr);

// The state's name: its own, or "s<n>" counted from 1 when the event names none.
std::string event_state_label(const Event& event, int state);

}  // namespace jov
