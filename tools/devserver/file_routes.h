// Plain files and uploads: GET and HEAD /files/<name> serve a file of the package folder, streamed
// from disk with byte ranges (206 and Content-Range, ranges past the end bounded by the file; 416
// for a range that starts past it), or an HTML 404 page for a name it does not have (a name is one
// path segment); POST /upload/callback_log takes a multipart form, records its parts (name, file
// name, type, size, sha256) in the statistics and stores its "file" part under the query's
// remote_path (DiagnosisUploads); a form without that part, or a remote path of another form, is
// answered 400 and nothing is stored.
// Any other path is answered with the 404 page; add these routes last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/devserver/diagnosis_uploads.h"
#include "tools/devserver/routes.h"

namespace devserver {

struct PackageFileFacts {
  uint64_t size = 0;
  std::string md5;  // lower-case hex
};

// The size and MD5 of a file of the package folder, read in blocks and kept while the file keeps
// its identity (inode, size, change times); none for a name that is not one plain path segment
// ([A-Za-z0-9._-], not "." or "..") or a file that is not there or cannot be read.
std::optional<PackageFileFacts> PackageFacts(const DevserverConfig& config, const std::string& name);

void AddFileRoutes(RouteTable& routes, const DevserverConfig& config, DiagnosisUploads& uploads);
void AddNotFoundRoutes(RouteTable& routes);

}  // namespace devserver
