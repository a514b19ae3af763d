// The small controls of the ribbon and the status bar: the zoom slider with its two-part
// percentage scale, the Zoom dialog, and the list of recent custom colours of the chart colour
// pop-up. The scale, the scroll steps, the dialog's choice and the colour list are plain
// functions and records, so they are tested without widgets; the widgets show them.
#pragma once

#include <QDialog>
#include <QSlider>
#include <cstdint>
#include <vector>

#include "framework/dialogs.h"

class QButtonGroup;
class QLineEdit;

namespace jov {

namespace fw {
struct RibbonControl;
}

// a * b / c to the nearest integer, halves away from zero.
int mul_div(int a, int b, int c);

// The zoom slider's scale: positions 0..500 cover 1 % to 100 %, 500..1000 cover 100 % to 1000 %.
inline constexpr int kZoomMin = 1;
inline constexpr int kZoomMax = 1000;
inline constexpr int kZoomLineStep = 5;
inline constexpr int kZoomPageMultiple = 2;
int ZoomToPos(int zoom);
int PosToZoom(int position);

// Scroll actions of the slider, as the views report them.
enum ZoomScroll {
    kZoomLineUp = 0,    // the "Zoom Out" button
    kZoomLineDown = 1,  // the "Zoom In" button
    kZoomPageUp = 2,
    kZoomPageDown = 3,
    kZoomThumbPosition = 4,
    kZoomThumbTrack = 5,
    kZoomTop = 6,
    kZoomBottom = 7,
    kZoomEndScroll = 8,
};
// The percentage a scroll action gives from thumb position `position`; `track` is the
// position a thumb drag reached (code kZoomThumbTrack).
int StepZoomPercent(int position, int code, int track);
// The scroll code of a QAbstractSlider action (a thumb drag for any action without its own).
int ZoomScrollCode(int slider_action);

// The status bar's zoom slider (positions 0..1000, 500 at the start); the percentage shows
// in the status pane 32824 beside it.
class CJovZoomSlider : public QSlider {
    Q_OBJECT
public:
    explicit CJovZoomSlider(QWidget* parent = nullptr);
    // Clamps the percentage to 1..1000, moves the thumb to it and returns the clamped value.
    int SetSliderPos(int zoom);
    // SetSliderPos, then the zoom pane shows the percentage ("150%").
    void SetZoom(int zoom);
    // The new percentage for a scroll action, already shown; `track` as for StepZoomPercent.
    int StepZoom(int code, int track = 0);
    int Zoom() const { return PosToZoom(value()); }

protected:
    // Over the thumb the tip reads "Slide to Zoom"; elsewhere the slider's own tip.
    bool event(QEvent* event) override;
};

// The Zoom dialog's presets, by choice index; index 8 is Custom.
inline constexpr int kZoomPresets[] = {200, 150, 125, 100, 90, 75, 50, 25};
inline constexpr int kZoomCustom = 8;
// The preset index of a percentage, kZoomCustom when it is no preset.
int ZoomChoiceOf(int zoom);
inline constexpr char kZoomRangeWarning[] =
    "The number must be between %i and %i. Try again by entering a number in this range.";

class CJovZoomDialog : public fw::Dialog {
    Q_OBJECT
public:
    CJovZoomDialog(int zoom, QWidget* parent = nullptr);
    // Set before the dialog runs: the presets below 100 % are disabled.
    bool m_bNoReduction = false;
    int GetZoom() const { return m_nZoom; }
    int Choice() const;
    QLineEdit* CustomField() const { return custom_; }
    QButtonGroup* Presets() const { return presets_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    int m_nZoom;
    QButtonGroup* presets_ = nullptr;
    QLineEdit* custom_ = nullptr;
    bool writing_ = false;
};

// The recent custom colours of the chart colour pop-up: RGB values (red in the low byte),
// newest first, at most 16; the 40 standard colours are never listed.
class ColourList {
public:
    static constexpr int kMaxColours = 16;
    static constexpr int kCellSize = 18;
    static constexpr int kPerRow = 8;
    static constexpr int kWidth = 148;

    // The cell of `colour`: -1 for a standard colour, its index when listed, else 0 after
    // putting it first (the oldest goes beyond 16).
    int FindOrAddColor(std::uint32_t colour);
    // Makes `colour` the current one and highlights its cell; nothing when it is current.
    void SetColor(std::uint32_t colour);
    std::uint32_t GetColor() const { return static_cast<std::uint32_t>(color_); }
    const std::vector<std::uint32_t>& colours() const { return colours_; }
    int selected() const { return selected_; }
    void set_selected(int cell) { selected_ = cell; }
    // The control's height for the colours listed.
    int Height() const { return (static_cast<int>(colours_.size()) / kPerRow + 1) * kCellSize + 4; }
    // A key moves the highlight: returns false when the key cannot move it (not handled).
    enum class Key { Left, Right, Up, Down, Home, End };
    bool KeyDown(Key key, bool right_to_left = false);

private:
    std::vector<std::uint32_t> colours_;
    int selected_ = -1;
    long long color_ = -1;
};

// Whether `colour` is one of the 40 standard colours.
bool is_standard_colour(std::uint32_t colour);
// Gives a colour grid its swatches: the 40 standard colours with their names, or the recent
// custom colours when `recent` is given.
void FillColourEntries(fw::RibbonControl& control, const std::vector<std::uint32_t>* recent);

}  // namespace jov
