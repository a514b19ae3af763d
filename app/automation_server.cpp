#include "app/automation_server.h"

#include <QApplication>
#include <QClipboard>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "app/ui/automation/result_pictures.h"
#include "app/document_kinds.h"
#include "app/ui/shell/desktop_app.h"
#include "automation/objects.h"
#include "automation/protocol.h"
#include "core/errors.h"
#include "core/host_interface.h"
#include "core/log.h"
#include "engine/host.h"
#include "platform/files.h"
#include "runs/document_host.h"
#include "runs/prepare.h"
#include "spreadsheet/link/embedded_workspace.h"
#include "spreadsheet/link/sheet_link_channels.h"
#include "workspace/workspace.h"

namespace jov {

namespace {

using automation::Connection;
using automation::Json;

// The server's main window: hidden until a client shows it (Show), it holds the session log.
class ServerWindow : public QMainWindow {
public:
    ServerWindow() {
        setWindowTitle(QStringLiteral("Jov"));
        log_ = new QPlainTextEdit(this);
        log_->setObjectName(QStringLiteral("SessionLog"));
        log_->setReadOnly(true);
        setCentralWidget(log_);
        resize(800, 500);
    }
    // Adds to the end of the text; a line longer than the window shows is cut (ShownLogLines).
    void Append(std::string_view text) {
        const std::string shown = shown_.Take(text);
        if (shown.empty()) return;
        QTextCursor end(log_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
    }

private:
    QPlainTextEdit* log_;
    ShownLogLines shown_;
};

// The server's host: the session log goes to standard output and to the main window.
class AutomationProcessHost : public DocumentHost {
public:
    AutomationProcessHost(ServerWindow& window, const WorkspaceHolder& workspaces)
        : DocumentHost(&workspaces), window_(window) {}
    void append_to_log_pane(std::string_view text, const LogCharFormat*, int) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        window_.Append(text);
    }

private:
    ServerWindow& window_;
};

class AutomationServer : public QObject, public automation::AutomationHost {
public:
    AutomationServer(ServerWindow& window, WorkspaceHolder& workspaces, QObject* parent = nullptr)
        : QObject(parent), window_(window), workspaces_(workspaces) {
        automation::server_state().host = this;
        connect(&server_, &QLocalServer::newConnection, this, [this] { Accept(); });
    }
    ~AutomationServer() override {
        automation::server_state().host = nullptr;
        clients_.clear();
    }

    bool Listen(const std::string& path, std::string& error) {
        // A socket left by a server that is gone is replaced; a live server keeps its socket.
        QLocalSocket probe;
        probe.connectToServer(QString::fromStdString(path));
        if (probe.waitForConnected(500)) {
            error = "An automation server of this user is already running (" + path + ").";
            return false;
        }
        QLocalServer::removeServer(QString::fromStdString(path));
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server_.listen(QString::fromStdString(path))) {
            error = "Unable to listen on " + path + ": " + server_.errorString().toStdString();
            return false;
        }
        ::chmod(path.c_str(), 0600);
        return true;
    }

    void RunQueued() override {
        QTimer::singleShot(0, this, [this] {
            automation::server_state().RunNextJob(
                [this](std::uint64_t connection, std::uint64_t job, bool ok, const std::string& text) {
                    // A client's run leaves no workbook the link opened loaded behind it.
                    restore_spreadsheet_after_run(true);
                    Notify(connection, job, ok, text);
                });
        });
    }
    void Quit(int code) override {
        QTimer::singleShot(0, this, [code] { QCoreApplication::exit(code); });
    }
    int SavePicture(CJovSubDoc& doc, int width, int height, automation::PictureFormat format,
                    const std::string& path) override {
        return pictures_.Save(doc, width, height, format, path);
    }
    bool CopyPicture(CJovSubDoc& doc, int width, int height) override { return pictures_.Copy(doc, width, height); }
    // The show commands of the clients' window system: 0 hides; 2, 6, 7 and 11 minimise; 3
    // maximises; 5 and 8 show the window as it was; 1, 4, 9 and 10 show it restored. Any
    // other value leaves it as it is.
    int ShowState() override {
        if (!window_.isVisible()) return 0;
        if (window_.isMinimized()) return 2;
        if (window_.isMaximized()) return 3;
        return 1;
    }
    void Show(int command) override {
        switch (command) {
        case 0: window_.hide(); break;
        case 2: case 6: case 7: case 11: window_.showMinimized(); break;
        case 3: window_.showMaximized(); break;
        case 5: case 8: window_.show(); break;
        case 1: case 4: case 9: case 10: window_.showNormal(); break;
        default: break;
        }
    }
    // The clipboard belongs to a process that runs a GUI application object.
    bool PutClipboardText(const std::string& text) override {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard == nullptr) return false;
        clipboard->setText(QString::fromStdString(text));
        return true;
    }

private:
    struct Client {
        std::unique_ptr<Connection> connection;
        QLocalSocket* socket = nullptr;
        QByteArray buffer;
        qsizetype scanned = 0;  // the buffer's bytes already searched for a line end
    };

    void Accept() {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            uid_t peer = 0;
            const int fd = static_cast<int>(socket->socketDescriptor());
            if (!automation_peer_uid(fd, peer) || !automation_peer_allowed(peer, ::getuid())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            const std::uint64_t id = next_client_++;
            Client& c = clients_[id];
            c.connection = std::make_unique<Connection>(id, workspaces_);
            c.socket = socket;
            connect(socket, &QLocalSocket::readyRead, this, [this, id] { Read(id); });
            connect(socket, &QLocalSocket::disconnected, this, [this, id] { Drop(id); });
        }
    }

    void Drop(std::uint64_t id) {
        auto it = clients_.find(id);
        if (it == clients_.end()) return;
        it->second.socket->deleteLater();
        clients_.erase(it);  // releases every handle of the connection
    }

    // Answers every whole line that has come in, in order. The answers go out together once
    // the lines are done, so that a client that has gone does not stop the requests it sent
    // before it left (a run it asked for still runs to its end).
    void Read(std::uint64_t id) {
        auto it = clients_.find(id);
        if (it == clients_.end()) return;
        Client& c = it->second;
        c.buffer += c.socket->readAll();
        QByteArray out;
        for (;;) {
            const qsizetype end = c.buffer.indexOf('\n', c.scanned);
            if (end < 0) {
                c.scanned = c.buffer.size();
                break;
            }
            std::string line(c.buffer.constData(), static_cast<std::size_t>(end));
            c.buffer.remove(0, end + 1);
            c.scanned = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            const std::string answer = c.connection->Handle(line);
            // The cells a run wrote, and the spreadsheet's modes, are put back, and the
            // workbooks the link opened for the request are closed.
            restore_spreadsheet_after_run(true);
            out.append(answer.data(), static_cast<qsizetype>(answer.size()));
        }
        const bool too_large = static_cast<std::size_t>(c.buffer.size()) > automation::kMaxRequestBytes;
        if (too_large) {
            const std::string answer =
                automation::encode_error(nullptr, automation::kErrTooLarge, "Request too large.");
            out.append(answer.data(), static_cast<qsizetype>(answer.size()));
            c.buffer.clear();
            c.scanned = 0;
        }
        QLocalSocket* socket = c.socket;
        if (!out.isEmpty()) socket->write(out);
        if (too_large)
            socket->disconnectFromServer();
        else
            socket->flush();
    }

    void Notify(std::uint64_t id, std::uint64_t job, bool ok, const std::string& text) {
        auto it = clients_.find(id);
        if (it == clients_.end()) return;
        const std::string line = automation::encode_notification(
            "runCompleted", Json{{"job", job}, {"ok", ok}, {"error", text}});
        it->second.socket->write(line.data(), static_cast<qint64>(line.size()));
        it->second.socket->flush();
    }

    ServerWindow& window_;
    WorkspaceHolder& workspaces_;
    ResultPictures pictures_;
    QLocalServer server_;
    std::map<std::uint64_t, Client> clients_;
    std::uint64_t next_client_ = 1;
};

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_pipe[1], &byte, 1);
}

}  // namespace

int run_automation_server(const CommandLine& line, int argc, char** argv) {
    std::string error;
    const std::string folder = automation_socket_folder(error);
    if (folder.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitFailed;
    }
    // Without a display the windows (the main window, the views that draw pictures) are made
    // offscreen.
    if (!display_available()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Jov"));
    QApplication::setOrganizationName(QStringLiteral("Quorvane"));
    // Closing the shown main window hides it; the server goes on serving.
    QApplication::setQuitOnLastWindowClosed(false);
    ServerWindow window;
    error_state.started_for_automation = 1;
    // New documents seed their random numbers from the clock until a client sets a seed.
    workspace_globals.clock_seeding = true;
    error_state.log_mode = 1;
    engine_host.mac_compatibility_mode = line.mac ? 1 : 0;
    install_default_settings_context();
    // The server's open workspace, handed to every connection.
    WorkspacePlace open_workspace;
    WorkspaceHolder workspaces(open_workspace);
    AutomationProcessHost host(window, workspaces);
    HostInterface* saved = install_host(&host);
    if (line.log) {
        log_state.plain_log_mode = 1;
        open_session_log_file(kPlainLogFile);
    }
    workspaces.OpenNew();
    int status = kExitFailed;
    if (initialize_engine_host()) {
        apply_batch_settings(engine_host.profile_settings);
        register_program_documents();
        // Linked models reach the spreadsheet through the relay, as in batch mode.
        install_sheet_link(sheet_link_options_from_profile(), workspaces);
        // Workspaces embedded in workbooks open and save through the same relay.
        sheetlink::RelayWorkbookLink workbook_road(default_relay_endpoint());
        WorkbookLink* saved_workbook_link = install_workbook_link(&workbook_road);
        AutomationServer server(window, workspaces);
        const std::string path = folder + "/" + kAutomationSocketName;
        if (server.Listen(path, error)) {
            if (::pipe(stop_pipe) == 0) {
                struct sigaction action = {};
                action.sa_handler = on_stop_signal;
                sigemptyset(&action.sa_mask);
                for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &action, nullptr);
            }
            QSocketNotifier stop(stop_pipe[0], QSocketNotifier::Read);
            QObject::connect(&stop, &QSocketNotifier::activated, [] { QCoreApplication::exit(kExitSuccess); });
            std::printf("Automation server listening on %s\n", path.c_str());
            std::fflush(stdout);
            status = QCoreApplication::exec();
            QLocalServer::removeServer(QString::fromStdString(path));
        } else {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
        install_workbook_link(saved_workbook_link);
        uninstall_sheet_link();
        shutdown_engine_host();
    } else {
        std::fprintf(stderr, "%s\n", kBatchInternalError);
    }
    workspaces.Close();
    close_session_log_file();
    install_host(saved);
    return status;
}

}  // namespace jov
