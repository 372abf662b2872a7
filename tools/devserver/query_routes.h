// The service queries of the maker's app-store access services ("vezk" signing), answered from the
// configuration file. A body that does not have the query's shape (query_checks.h) is answered 400
// {"code":400,"msg":"<what is wrong>"}.
//
//   "client_update": {"2000": {"version": "5.0.0.1", "exp_id": "exp-42",
//                              "components": [{"name": "Application", "type": 1,
//                                              "version": "5.0.0.1", "file": "Application.7z"}]},
//                     "default": {...}}
//   "app_details": {"com.example.game": {"pkg_name": "com.example.game", "app_name": "...", ...}}
//   "recall": {"RecallBbsFeedbackCfg": {"content": "[{\"kx_number\":123,\"kx_group_link\":\"...\"}]"}}
#pragma once

#include "tools/devserver/routes.h"

namespace devserver {

// POST /v3/vezk_client_update: {"code":0,"data":<manifest>} with the manifest of the request's
// supply_channel, else the "default" one ({"code":404,...} without either). A component's "file"
// names a file of the package folder: its size, lower-case hex MD5 and the URL of the file route
// on the host the request came to fill the members the entry leaves out.
void AddClientUpdateRoute(RouteTable& routes, const DevserverConfig& config);

// Reads the size and MD5 of every package file the client-update manifests name, so that the first
// query is answered at once, as the real service answers from digests it keeps (a hundred-megabyte
// package takes a while to read). A file that is missing or unreadable is left to the query to report.
void LearnManifestPackages(const DevserverConfig& config);

// POST /v3/vezk_get_app_detail: {"code":0,"data":{"apps":{<pkg_name>:<detail>}}}; "apps" is empty
// for a package the configuration does not have.
void AddAppDetailRoute(RouteTable& routes, const DevserverConfig& config);

// POST /v3/vezk_recall: {"queue":[{"items":[{"fieldS":<the command's value>}]}]}, or {"queue":[]}
// for a command the configuration does not have.
void AddRecallRoute(RouteTable& routes, const DevserverConfig& config);

}  // namespace devserver
