// The app-store access services of the maker as the stand-in plays them.
#pragma once

#include "tools/devserver/routes.h"

namespace devserver {

// POST /v3/pczqv_get_install_source ("pc_zqv" signing), body {"source_id": "..."}: answers
// {"code":0,"source":"<configuration text>"} from the configuration's "install_sources", or
// {"code":404,...} (no "source") for an id it does not know and {"code":400,...} for a body
// without a text source_id.
void AddInstallSourceRoute(RouteTable& routes, const DevserverConfig& config);

// Every other POST /v3/vezk_* ("vezk" signing) is checked and then answered 404: a service the
// stand-in does not play. Add it after the vezk services it does play.
void AddUnknownVezkServiceRoute(RouteTable& routes);

}  // namespace devserver
