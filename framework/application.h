// The application's framework part: one QAction per command id, the routing of commands
// (active view, its document, the main frame, the application), the update pass that enables,
// checks and labels every command from one place, and the document templates.
//
// The update pass runs when the program is idle after input or after a change was reported
// (RequestCommandUpdate), and at once when the active view changes. GUI thread only.
#pragma once

#include <QAction>
#include <QKeySequence>
#include <QObject>
#include <map>
#include <memory>
#include <vector>

#include "framework/command.h"
#include "framework/doc_template.h"

namespace jov::fw {

class MainFrameBase;

class Application : public QObject, public CommandTarget {
    Q_OBJECT
public:
    // Needs a QApplication; sets the C locale's number rules (framework/text.h).
    Application();
    ~Application() override;

    // The one application object, or null.
    static Application* Instance();

    // The action of command `id`, made with `label` and `shortcuts` when it does not exist yet.
    QAction* RegisterCommand(int id, const QString& label,
                             const QList<QKeySequence>& shortcuts = {});
    // The action of command `id`, or null.
    QAction* Action(int id) const;
    const std::map<int, QAction*>& Actions() const { return actions_; }

    MainFrameBase* MainFrame() const { return frame_; }
    // Makes `frame` the main frame: its active view heads the routing; the actions' shortcuts
    // work in it.
    void SetMainFrame(MainFrameBase* frame);

    // Offers command `id` to the routing chain; true when some target handled it. The
    // outermost command keeps an engine error or a failed allocation from escaping.
    bool RouteCommand(int id);
    // Whether some target of the routing chain, as it stands now, has a handler for `id`.
    bool HasHandler(int id) const;
    // The state of command `id` as its update handler (or the lack of any handler) makes it.
    CommandState QueryCommandState(int id);
    // Runs the update pass over every action now.
    void UpdateCommands();
    // Asks for an update pass when the program is next idle.
    void RequestCommandUpdate() { update_pending_ = true; }

    DocTemplate& AddTemplate(std::unique_ptr<DocTemplate> doc_template);
    const std::vector<std::unique_ptr<DocTemplate>>& Templates() const { return templates_; }
    // The first template whose kind `subdoc` is, or null.
    DocTemplate* TemplateFor(const CJovSubDoc& subdoc) const;
    // The document of `subdoc` in any template, or null.
    Document* FindDocument(const CJovSubDoc* subdoc) const;
    // The title the frames of a sub-document's views show. The framework holds sub-documents
    // only as handles; the program, which knows them, gives the title (empty here).
    virtual QString DocumentTitle(const CJovSubDoc& subdoc) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool RouteToTargets(int id);
    std::vector<CommandTarget*> RoutingChain() const;
    void OnIdle();

    std::map<int, QAction*> actions_;
    MainFrameBase* frame_ = nullptr;
    std::vector<std::unique_ptr<DocTemplate>> templates_;
    bool update_pending_ = true;
    bool in_update_ = false;
    int route_depth_ = 0;  // commands being carried out, nested ones included
};

}  // namespace jov::fw
