// The MD5 digests of a run's packages. Each is remembered with the stamp the file had while it was
// read, so that a package asked for again (after its download, then before its extraction) is read
// again only when it was replaced or written since: a package of 100 MB costs a processor a fifth
// of a second to hash.
#pragma once

#include <map>
#include <string>

#include "platform/core/wide_text.h"
#include "platform/core/file_stamp.h"

namespace impl {

class PackageDigests {
 public:
  // FileMd5Hex of the package ("null" when it cannot be read), or what was remembered for it while
  // its stamp is the one it had then. A digest is remembered only when the file's stamp was the
  // same before and after the read.
  std::string Of(const platform::WString& path);

 private:
  struct Known {
    platform::FileStamp stamp;
    std::string digest;
  };
  std::map<platform::WString, Known> known_;
};

}  // namespace impl
