// The workspace a desktop test checks: the one the running desktop program's session holds
// open (the tests' own holder's while no desktop program runs).
#pragma once

#include "app/ui/shell/desktop_app.h"
#include "framework/application.h"
#include "tests/support/workspace_holder.h"

namespace jov {

inline CJovDoc* desktop_workspace() {
    if (auto* app = dynamic_cast<CJovApp*>(fw::Application::Instance())) return app->Session().Workspace();
    return test_workspace();
}

}  // namespace jov
