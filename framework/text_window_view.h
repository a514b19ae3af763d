// The widget of a text window: paints the page its TextWindowModel lays out in a fixed-pitch
// font and turns scroll-bar actions and the wheel into the model's scroll codes.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>
#include <string>
#include <string_view>

#include "framework/file_names.h"
#include "framework/text_print.h"
#include "framework/text_window.h"
#include "platform/log_font.h"

class QPagedPaintDevice;

namespace jov::fw {

class TextWindowView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TextWindowView(QWidget* parent = nullptr);

    TextWindowModel& Model() { return model_; }
    const TextWindowModel& Model() const { return model_; }

    // Measures the font and sets the page from the viewport's size.
    void SetTextFont(const QFont& font);
    const QFont& TextFont() const { return font_; }
    int LineHeight() const { return line_height_; }

    // Appends text and, with `show`, follows it as the model says.
    void AppendText(std::string_view text, bool show = true);
    void ClearText();
    // Saves the text; with `ask`, the user first chooses the file for `record` (false when the
    // user cancels). Errors are raised as the model raises them.
    bool SaveToFile(FileKindPath& record, bool ask, int filter_id, const std::string& title);

    // Prints the text page by page inside `margins` in this window's font scaled to the
    // printer; the number of pages (0 without a printer).
    int Print(QPagedPaintDevice* printer, const PrintMargins& margins, int tab_size = 8) const;

    // Scroll codes as the scroll bars send them (see TextWindowModel).
    void VScroll(int code, int position = 0);
    void HScroll(int code, int position = 0);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void OnVerticalAction(int action);
    void OnHorizontalAction(int action);
    void ApplyRepaint(bool vertical);
    void SyncScrollBars();
    void UpdatePage();

    TextWindowModel model_;
    QFont font_;
    int line_height_ = 1;
    int char_width_ = 1;
    int top_ = 0;
    int descent_ = 0;
};

// The program's text font, set by the font command, and the text window that follows it.
extern LogFont text_font;
extern QPointer<TextWindowView> active_text_window;
// Gives the active text window the program's text font, re-measured, and repaints it.
void reset_text_window_font();

}  // namespace jov::fw
