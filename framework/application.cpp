/*
 * Carries user commands from their actions to the object that handles them, and keeps the actions'
 * state in step with the program. A triggered action goes through RouteCommand along a chain built
 * afresh from the active view outward, and the first target that takes it ends the walk. Input
 * events and finished commands only mark an update as pending; the pass itself runs when the event
 * loop is about to wait, or at once when the active view changes. It asks the same chain for each
 * action's state.
 */
#include "framework/application.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QThread>
#include <new>

#include "core/errors.h"

#include "framework/flyover_tip.h"
#include "framework/frame.h"
#include "framework/text.h"

namespace jov::fw {

namespace {
Application* the_application = nullptr;
}  // namespace

Application::Application() {
    the_application = this;
    // This has to follow the creation of the QApplication, which on Unix sets the locale from the
    // environment.
    use_c_number_locale();
    qApp->installEventFilter(this);
    // aboutToBlock comes just before the event loop waits, when queued input has been dealt with,
    // so a burst of events costs one update pass.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &Application::OnIdle);
}

Application::~Application() {
    if (qApp) qApp->removeEventFilter(this);
    if (the_application == this) the_application = nullptr;
}

Application* Application::Instance() { return the_application; }

QAction* Application::RegisterCommand(int id, const QString& label,
                                      const QList<QKeySequence>& shortcuts) {
    // A second registration returns the existing action unchanged; its label and shortcuts are
    // ignored.
    if (QAction* existing = Action(id)) return existing;
    auto* action = new QAction(label, this);
    action->setData(id);
    action->setShortcuts(shortcuts);
    action->setShortcutContext(Qt::ApplicationShortcut);
    connect(action, &QAction::triggered, this, [this, id] {
        RouteCommand(id);
        RequestCommandUpdate();
    });
    actions_[id] = action;
    // Actions registered before there is a frame are added by SetMainFrame instead.
    if (frame_) frame_->addAction(action);
    return action;
}

QAction* Application::Action(int id) const {
    auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

void Application::SetMainFrame(MainFrameBase* frame) {
    frame_ = frame;
    if (!frame_) return;
    for (auto& [id, action] : actions_) frame_->addAction(action);
    connect(frame_, &MainFrameBase::ActiveViewChanged, this, [this] { UpdateCommands(); });
    connect(frame_, &QObject::destroyed, this, [this, frame] {
        // By now a newer frame may have been set, and that one must not be cleared.
        if (frame_ == frame) frame_ = nullptr;
    });
}

// The order decides who wins when several targets handle the same command: the innermost comes
// first and the application last. The pointers are not owned and hold only for the moment, so the
// chain is not kept between calls.
std::vector<CommandTarget*> Application::RoutingChain() const {
    std::vector<CommandTarget*> chain;
    if (frame_) {
        if (View* view = frame_->ActiveView()) {
            if (CommandTarget* pane = view->CommandPane()) chain.push_back(pane);
            chain.push_back(view);
            if (Document* document = view->GetDocument()) chain.push_back(document);
        }
        chain.push_back(frame_);
    }
    chain.push_back(const_cast<Application*>(this));
    return chain;
}

bool Application::RouteCommand(int id) {
    // A command that fails stops there: its error has been shown and logged when it was
    // raised, and a failed allocation is reported here. The outermost command is where the
    // user's action entered, so nothing escapes into the event loop (which would end the
    // program with all unsaved work); nested commands let their caller see the error.
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        // Counting down in the destructor also covers exceptions. A count left too high would make
        // every later command look nested, and its errors would pass the catch blocks below.
        ~Depth() { --depth; }
    } depth(route_depth_);
    if (route_depth_ > 1) return RouteToTargets(id);
    try {
        return RouteToTargets(id);
    } catch (const JovError&) {
        // A failed command still counts as handled, so the caller does not take it for one that no
        // target knew.
        return true;
    } catch (const std::bad_alloc&) {
        show_engine_warning(kErrInsufficientMemory);
        return true;
    }
}

bool Application::RouteToTargets(int id) {
    for (CommandTarget* target : RoutingChain())
        if (target->RunCommand(id)) return true;
    return false;
}

bool Application::HasHandler(int id) const {
    for (CommandTarget* target : RoutingChain())
        if (target->Commands().FindHandler(id) != nullptr) return true;
    return false;
}

// The first target whose update handler answers settles the state. If none does, has_handler,
// gathered along the whole chain, enables the command just when some target could carry it out.
CommandState Application::QueryCommandState(int id) {
    CommandState state;
    state.id = id;
    bool has_handler = false;
    for (CommandTarget* target : RoutingChain())
        if (target->RunUpdate(state, has_handler)) return state;
    state.enabled = has_handler;
    return state;
}

void Application::UpdateCommands() {
    if (in_update_) return;
    in_update_ = true;
    // Cleared before the loop, so that a request made during the pass survives and leads to
    // another one at the next idle moment.
    update_pending_ = false;
    for (auto& [id, action] : actions_) {
        const CommandState state = QueryCommandState(id);
        action->setEnabled(state.enabled);
        action->setStatusTip(state.enabled ? QString() : state.reason);
        action->setCheckable(state.checked.has_value());
        // setChecked does not emit triggered, so showing a state here never runs the command.
        if (state.checked) action->setChecked(*state.checked);
        if (state.text) action->setText(*state.text);
    }
    in_update_ = false;
}

void Application::OnIdle() {
    if (update_pending_) UpdateCommands();
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
        // The event has not reached its receiver yet, so the state is only marked as out of date;
        // the pass follows once the handlers have run.
        update_pending_ = true;
        break;
    case QEvent::Show:
        // A hover tip never stays over an opened menu.
        if (qobject_cast<QMenu*>(watched) != nullptr) the_flyover().Cancel();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

DocTemplate& Application::AddTemplate(std::unique_ptr<DocTemplate> doc_template) {
    templates_.push_back(std::move(doc_template));
    // The reference stays valid when more templates are added, because the vector moves only the
    // owning pointers.
    return *templates_.back();
}

DocTemplate* Application::TemplateFor(const CJovSubDoc& subdoc) const {
    // Templates are asked in the order they were added, so of two that match the earlier one wins.
    for (const auto& t : templates_)
        if (t->Matches(subdoc)) return t.get();
    return nullptr;
}

QString Application::DocumentTitle(const CJovSubDoc&) const { return {}; }

Document* Application::FindDocument(const CJovSubDoc* subdoc) const {
    for (const auto& t : templates_)
        if (Document* d = t->FindDocument(subdoc)) return d;
    return nullptr;
}

}  // namespace jov::fw
