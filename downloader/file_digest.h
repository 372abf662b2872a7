// Digests of a whole file as lower-case hexadecimal text: MD5, CRC-32 (eight digits always), SHA-1
// and SHA-256. The file is read in small pieces and each piece first tests the stop events of the
// option block, so that a stopped download is not held up by hashing a large file.
//
// Each gives SUCCESSED with the digest in `out`, CANCELED when a stop event was found set, or
// CALCULATE_HASH_FAILED when the file cannot be opened or read; `out` changes only on success. The
// open-file forms read from the file's start whatever was done with it before, and leave it open.
#pragma once

#include <cstdint>
#include <string>

#include "downloader/options.h"
#include "platform/files/host_file.h"

namespace shuttle {

Result file_md5(const std::string& path, const Options* options, std::string& out);
Result file_md5(platform::HostFile* file, const Options* options, std::string& out);
Result file_crc32(const std::string& path, const Options* options, std::string& out);
Result file_crc32(platform::HostFile* file, const Options* options, std::string& out);
Result file_sha1(const std::string& path, const Options* options, std::string& out);
Result file_sha1(platform::HostFile* file, const Options* options, std::string& out);
Result file_sha256(const std::string& path, const Options* options, std::string& out);
Result file_sha256(platform::HostFile* file, const Options* options, std::string& out);

// The digest that `hash_type` names (0 MD5, 1 CRC-32, 2 SHA-1, 3 SHA-256) of the open file, or of
// the path when `file` is null; CALCULATE_HASH_FAILED for any other type, without reading.
Result FileDigest(int32_t hash_type, platform::HostFile* file, const std::string& path, const Options* options,
                  std::string& out);

}  // namespace shuttle
