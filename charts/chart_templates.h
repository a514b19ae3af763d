// The chart views' part of the document templates: which result documents each chart template
// shows, and the view it opens on them. Also the hooks through which the result documents
// reach their views (reload, bring to the front, redraw).
#pragma once

#include "framework/doc_template.h"

namespace jov {

class ChartHost;
namespace fw {
class Shell;
}

struct ChartTemplate {
    fw::DocTemplate::Matcher matches;
    fw::DocTemplate::ViewFactory make_view;
};

// The matcher and view of chart template `resource_id`; both empty for other templates. The
// views it makes ask `shell` and `host`, which outlive them.
ChartTemplate chart_template(int resource_id, fw::Shell& shell, ChartHost& host);

// Fills the results' view hooks with the chart views' answers. Called once at start-up.
void install_chart_view_hooks();

}  // namespace jov
