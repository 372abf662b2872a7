// The file of a named object in /dev/shm: the object's memory in whole pages, then a footer (under a
// page) saying what the object is, which the listing and the sweep read. Files are made unnamed,
// filled, then linked under their name, so nobody ever sees one half made.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "platform/core/unique_mapping.h"
#include "platform/objects/named_object.h"
#include "platform/objects/object_root.h"

namespace platform {

struct ObjectFooter {
  ObjectKind kind = ObjectKind::kMutex;
  bool lingers = false;  // may outlive its last holder while its memory is still needed
  int session = 0;       // 0 for Global
  std::string root;      // the machine root folder
  std::string name;      // "Global\X" or "Local\X", cut when very long
};

std::string ShmPath(const std::string& file_name);

// Whether a file found under an object's name is one the root's user made for it; a line on
// standard error for one that is not.
bool IsObjectFileOf(const ObjectRoot& root, const std::string& path, const struct stat& st);

// The object's memory: the file's whole pages.
size_t ObjectSizeOf(const struct stat& st);

bool ReadFooter(int fd, const struct stat& st, ObjectFooter* footer);

struct UnnamedObjectFile {
  UniqueFd fd;
  UniqueMapping memory;
};
// A new object file of `size` bytes (rounded up to whole pages), not yet under any name, the
// root's user's, mode 0600, its memory mapped.
[[nodiscard]] Result<UnnamedObjectFile> MakeUnnamedObjectFile(const ObjectRoot& root, size_t size,
                                                              const ObjectFooter& footer);
// Links the unnamed file under `path`; false with errno EEXIST when another process came first.
bool NameObjectFile(int fd, const std::string& path);

size_t PageRound(uint64_t size);

}  // namespace platform
