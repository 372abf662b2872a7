// Reading the host's small fact files (sysfs, udev data): one line of text or one number.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The file's first line without surrounding white space; empty when it cannot be read.
std::string ReadHostText(const std::filesystem::path& path);
// The first line as a decimal (or "0x" hexadecimal) number; none when it is not one.
std::optional<long long> ReadHostNumber(const std::filesystem::path& path);

// The value of the line "<key>=<value>" of a host fact file's text (uevent "IFINDEX", udev data
// "E:ID_MODEL"); none when no line starts with the key.
std::optional<std::string> HostFactValue(const std::string& text, const std::string& key);

// A symbolic link's target as written, in one call (std::filesystem::read_symlink looks at the link
// first); none, with errno telling why, when it is no link or cannot be read.
std::optional<std::filesystem::path> ReadLinkTarget(const std::filesystem::path& link);

// Where a sysfs entry lives: a link's target taken against the link's folder, else the path itself;
// none when it cannot be read. One look where canonical() reads every component; enough for sysfs,
// whose links sit in real folders. A link found under another link resolves against the first one's
// result: HostLinkTarget(*HostLinkTarget(net_dir) / "device").
std::optional<std::filesystem::path> HostLinkTarget(const std::filesystem::path& path);

}  // namespace platform
