/*
 * Holds the one table through which the workspace calls its subsystems.
 */
#include "workspace/document_services.h"

namespace jov {

WorkspaceServices workspace_services;

}  // namespace jov
