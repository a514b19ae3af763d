// The help topics that F1 opens on each page of a property sheet, in page order, caught
// instead of shown. The sheet shows the page it showed before.
#pragma once

#include <QTest>
#include <string>
#include <vector>

#include "app/ui/shell/desktop_app.h"
#include "framework/dialogs.h"

namespace jov::fixture {

inline std::vector<std::string> page_help_topics(fw::PropertySheet& sheet) {
    std::vector<std::string> topics;
    fw::SetHelpTopicHandler([&topics](const std::string& t) { topics.push_back(t); });
    int shown = 0;
    for (int i = 0; i < sheet.PageCount(); ++i)
        if (sheet.Page(i) == sheet.ActivePage()) shown = i;
    for (int i = 0; i < sheet.PageCount(); ++i) {
        sheet.SetActivePage(i);
        QTest::keyClick(&sheet, Qt::Key_F1);
    }
    sheet.SetActivePage(shown);
    fw::SetHelpTopicHandler(&CJovApp::ShowHelpTopic);
    return topics;
}

}  // namespace jov::fixture
