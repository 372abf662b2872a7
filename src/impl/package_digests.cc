/*
 * Caches package MD5 digests by path, each checked against the file's stamp, and rehashes a file
 * only when its stamp has changed.
 */
#include "src/impl/package_digests.h"

#include "base/md5.h"

namespace impl {

std::string PackageDigests::Of(const platform::WString& path) {
  const std::optional<platform::FileStamp> before = platform::GetFileStamp(path);
  if (before) {
    auto known = known_.find(path);
    if (known != known_.end() && known->second.stamp == *before) return known->second.digest;
  }
  known_.erase(path);
  std::string digest = base::FileMd5Hex(path);
  const std::optional<platform::FileStamp> after = platform::GetFileStamp(path);
  // A digest is kept only when the stamp did not change during the read and the digest has 32
  // characters, so a failed read is never cached.
  if (before && after && *before == *after && digest.size() == 32) known_[path] = {*after, digest};
  return digest;
}

}  // namespace impl
