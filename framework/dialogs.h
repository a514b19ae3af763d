// Dialog helpers: sizes given in dialog units, the help topic a dialog opens on F1, and
// tabbed property sheets whose pages check their values before the sheet closes with OK.
#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QTabWidget;
class QPushButton;

namespace jov::fw {

// Dialog units of the widget's font in pixels: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height.
int DialogUnitsX(const QWidget& widget, int units);
int DialogUnitsY(const QWidget& widget, int units);
// The rectangle (x, y, width, height in dialog units) in pixels.
QRect DialogRect(const QWidget& widget, int x, int y, int width, int height);

// Opens a help topic by name; the application installs what does it (nothing by default).
void SetHelpTopicHandler(std::function<void(const std::string& topic)> handler);
void ShowHelpTopic(const std::string& topic);

// A modal dialog with a help topic: F1 opens it.
class Dialog : public QDialog {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent = nullptr, std::string help_topic = {});
    const std::string& HelpTopic() const { return help_topic_; }
    void SetHelpTopic(std::string topic) { help_topic_ = std::move(topic); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // F1: the base opens the help topic.
    virtual void OnCommandHelp();

private:
    std::string help_topic_;
};

// A page of a property sheet.
class PropertyPage : public QWidget {
    Q_OBJECT
public:
    PropertyPage(const QString& title, QWidget* parent = nullptr);
    const QString& Title() const { return title_; }
    // The page becomes the shown page.
    virtual void OnSetActive() {}
    // The page is left, or the sheet closes with OK: false keeps it shown (a value is wrong;
    // the page has said so).
    virtual bool OnKillActive() { return true; }
    // The sheet closed with OK: the page stores its values.
    virtual void OnOK() {}
    // The help topic F1 opens while the page is shown; empty: the sheet's own.
    const std::string& HelpTopic() const { return help_topic_; }
    void SetHelpTopic(std::string topic) { help_topic_ = std::move(topic); }

private:
    QString title_;
    std::string help_topic_;
};

class PropertySheet : public Dialog {
    Q_OBJECT
public:
    explicit PropertySheet(const QString& title, QWidget* parent = nullptr, bool apply = false);
    // Adds a page (owned by the sheet from here on).
    void AddPage(PropertyPage* page);
    PropertyPage* Page(int index) const;
    int PageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* ActivePage() const;
    void SetActivePage(int index);
    QPushButton* ApplyButton() const { return apply_; }

    void accept() override;

protected:
    // F1: the shown page's topic, else the sheet's.
    void OnCommandHelp() override;

private:
    void OnTabChanging(int index);

    QTabWidget* tabs_;
    QPushButton* apply_ = nullptr;
    std::vector<PropertyPage*> pages_;
    int shown_ = -1;
};

}  // namespace jov::fw
