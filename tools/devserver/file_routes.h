// Plain files and uploads: GET /files/<name> serves a file of the package folder (an HTML 404 page
// for a name it does not have; a name is one path segment), and POST /upload/callback_log takes a
// multipart form, records its parts (name, file name, type, size, sha256) in the statistics and
// stores its "file" part under the query's remote_path (DiagnosisUploads); a form without that
// part, or a remote path of another form, is answered 400 and nothing is stored.
// Any other path is answered with the 404 page; add these routes last.
#pragma once

#include <optional>
#include <string>

#include "tools/devserver/diagnosis_uploads.h"
#include "tools/devserver/routes.h"

namespace devserver {

// The bytes of a file of the package folder; none for a name that is not one plain path segment
// ([A-Za-z0-9._-], not "." or "..") or a file that is not there.
std::optional<std::string> ReadPackageFile(const DevserverConfig& config, const std::string& name);

void AddFileRoutes(RouteTable& routes, const DevserverConfig& config, DiagnosisUploads& uploads);
void AddNotFoundRoutes(RouteTable& routes);

}  // namespace devserver
