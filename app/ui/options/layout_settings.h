// The Layout Settings command: a sheet "Layout Settings - <title>" with one Layout page bound
// to the active model, fault tree or driver program, which stores the grid, snap and node-size
// options of a model or fault tree or the tab size of a program, and can make them the
// defaults of new documents.
#pragma once

#include <QString>

#include "app/ui/options/options_pages.h"
#include "framework/dialogs.h"

namespace jov {

class CJovSubDoc;

// Control ids of the page's boxes (also their object names, "Layout<id>").
inline constexpr int kLayoutShowGrid = 1026;
inline constexpr int kLayoutGridSize = 62351;
inline constexpr int kLayoutSnap = 1027;
inline constexpr int kLayoutSameSize = 1030;
inline constexpr int kLayoutTreeShowGrid = 1028;
inline constexpr int kLayoutTreeGridSize = 62352;
inline constexpr int kLayoutTreeSnap = 1029;
inline constexpr int kLayoutTabSize = 63273;
inline constexpr int kLayoutSaveDefaults = 62275;

class COptionsLayout : public fw::PropertyPage {
    Q_OBJECT
public:
    COptionsLayout(const LayoutPage& values, QWidget* parent = nullptr);
    // The values as shown (after OK: as taken in).
    const LayoutPage& Values() const { return values_; }
    // Takes the values in and checks their ranges; false (after saying so) keeps the page.
    bool OnKillActive() override;

private:
    LayoutPage values_;
};

class CLayoutSettingsSheet : public fw::PropertySheet {
    Q_OBJECT
public:
    CLayoutSettingsSheet(const QString& document_title, const LayoutPage& values,
                         QWidget* parent = nullptr);
    COptionsLayout* Page() const { return page_; }

private:
    COptionsLayout* page_;
};

// Whether the Layout Settings command acts on `document`: an ordinary model, a driver program
// that is not a command program, or a fault tree that is neither a library module nor a
// circuit diagram.
bool layout_settings_applies(const CJovSubDoc* document);

// Runs the sheet for `document` and stores what OK takes in; false when nothing was stored.
bool run_layout_settings(CJovSubDoc& document, QWidget* parent);

}  // namespace jov
