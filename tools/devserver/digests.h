// Lower-case hex digests, computed on the server side independently of the clients' code.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

std::string Md5Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
// The MD5 of a file's bytes, read in blocks; none when it cannot be read.
std::optional<std::string> Md5HexOfFile(const std::filesystem::path& file);

}  // namespace devserver
