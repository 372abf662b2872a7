// The archive library the installer carries and writes out before it extracts packages, and the
// extraction of 7z packages through it. The library file is a marker, not code: loading it checks
// that the file is the one the executable wrote, and nothing is ever loaded from that folder (other
// accounts may be able to write there). The extraction itself is built in.
#pragma once

#include <string_view>

#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

// What the executable's archive-library resource holds, byte for byte.
inline constexpr std::string_view kArchiveLibraryImage = "Tessaro archive library 1 (7z)\n";

class ArchiveLibrary {
 public:
  // Loads the library file at the Windows path: fails with 126 when there is no readable file and
  // 193 when the file is not the library.
  static Result<ArchiveLibrary> Load(WStringView library_path);

  // Extracts every entry of the 7z archive into the folder, made when missing. Entry names are
  // taken as UTF-8 whatever the process's locale; a name that cannot be decoded fails with 1113.
  // Entries that would leave the folder (a ".." step, an absolute or drive-letter name, either
  // separator counted: 161), links and special files are refused and fail the extraction; links
  // already in the folder are never followed. What was written before a failure stays. A failure
  // carries a Windows error and words naming the entry or step.
  Result<> Extract7z(WStringView archive_path, WStringView folder) const;

 private:
  ArchiveLibrary() = default;
};

}  // namespace platform
