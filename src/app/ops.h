// Registration of bound-operation handlers, one function per component, so
// each component's operations sit beside each other. Used by bindings.cpp.
#pragma once

#include <map>
#include <string>

#include "app/bindings.h"

namespace ostrel::app {

using HandlerMap = std::map<std::string, Handler>;

void RegisterSettingsOps(HandlerMap& h);   // ops_settings.cpp: settings, lock password, hashing
void RegisterCoreOps(HandlerMap& h);       // ops_core.cpp: connections, queries, history,
                                           // saved queries, catalogue, rows, objects, users
void RegisterTableOps(HandlerMap& h);      // ops_table.cpp: table definitions
void RegisterShellOps(HandlerMap& h);      // ops_shell.cpp: dialogs, browser, window
void RegisterCompanionOps(HandlerMap& h);  // ops_companion.cpp: companion SSH hosts
void RegisterBetaOps(HandlerMap& h);       // ops_beta.cpp: update check, feedback, issue report

}  // namespace ostrel::app
