// tessaro-machine resource ...: the resources appended to an executable, so that a channel build
// differs from the default build only in its resources, without recompiling.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/core/host_path.h"
#include "platform/files/resources.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {
namespace fs = std::filesystem;
using platform::ResourceTable;

// The usage lines printed by --help; TYPE and ID are converted by ResourceTypeKey and ResourceKey.
constexpr const char* kUsage =
    "  resource list EXE\n"
    "  resource get EXE TYPE ID            (the bytes, to standard output)\n"
    "  resource set EXE TYPE ID FILE\n"
    "  resource delete EXE TYPE ID\n"
    "  resource version EXE A.B.C.D [NAME=VALUE...]   (stamps the version resource)\n"
    "      EXE: a host path, or a Windows path of the machine. TYPE: RCDATA, VERSION, ICON, GROUP_ICON,\n"
    "      a number or a name (ZIPRES). ID: a number or a name.\n";

// A Windows path ("C:\...") names a file of the machine; anything else is a host path.
std::optional<fs::path> ExecutablePath(const std::string& text) {
  // A letter followed by a colon, as in "C:\app.exe" or even "c:", is mapped through ToHostPath.
  // An empty result is reported by Resource as "no such drive".
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    return platform::ToHostPath(platform::Utf8ToUtf16(text));
  }
  return fs::path(text);
}

// On failure, exit_code receives Fail's return of 1 so that Resource can pass it on.
std::optional<ResourceTable> Load(const fs::path& exe, int* exit_code) {
  platform::Result<ResourceTable> table = ResourceTable::ReadFrom(exe);
  if (!table.ok()) {
    *exit_code = Fail("cannot read the resources of " + exe.string() + " (error " + std::to_string(table.error()) + ")");
    return std::nullopt;
  }
  return std::move(*table);
}

// The whole table is written back to the executable.
int Save(const ResourceTable& table, const fs::path& exe) {
  return table.WriteTo(exe) ? 0 : Fail("cannot write " + exe.string());
}

int Resource(const Args& args) {
  if (args.size() < 2) return Fail("resource needs a command and EXE");
  const std::string& command = args[0];
  auto exe = ExecutablePath(args[1]);
  if (!exe) return Fail("no such drive in the machine: " + args[1]);
  int exit_code = 0;
  // The table is read before the command is checked, so an unreadable executable is reported even
  // for an unknown command.
  auto table = Load(*exe, &exit_code);
  if (!table) return exit_code;

  // Prints each resource as type, name and size in bytes.
  if (command == "list" && args.size() == 2) {
    for (const platform::Resource& r : table->resources()) {
      std::printf("%s %s %zu\n", platform::Utf16ToUtf8(r.type).c_str(), platform::Utf16ToUtf8(r.name).c_str(),
                  r.bytes.size());
    }
    return 0;
  }
  if (command == "version" && args.size() >= 3) {
    std::map<platform::WString, platform::WString> strings;
    for (size_t i = 3; i < args.size(); ++i) {
      size_t eq = args[i].find('=');
      // eq == 0 rejects an empty NAME, while an empty VALUE is allowed. When a NAME is repeated,
      // the last value wins in the map.
      if (eq == std::string::npos || eq == 0) return Fail("not NAME=VALUE: " + args[i]);
      strings[platform::Utf8ToUtf16(args[i].substr(0, eq))] = platform::Utf8ToUtf16(args[i].substr(eq + 1));
    }
    auto info = platform::MakeVersionInfo(args[2], strings);
    if (!info) return Fail("not a version A.B.C.D: " + args[2]);
    // The stamped resource is stored under the fixed version resource name.
    table->Set(platform::kRtVersion, platform::kVersionResourceName, platform::EncodeVersionInfo(*info));
    return Save(*table, *exe);
  }
  if (args.size() < 4) return Fail("resource " + command + " needs TYPE and ID");
  const platform::WString type = platform::ResourceTypeKey(args[2]);
  const platform::WString name = platform::ResourceKey(platform::Utf8ToUtf16(args[3]));

  if (command == "get" && args.size() == 4) {
    const platform::Result<const std::string*> bytes = table->Find(type, name);
    if (!bytes.ok()) {
      return Fail("no resource " + args[2] + " " + args[3] + " (error " + std::to_string(bytes.error()) + ")");
    }
    // The raw bytes go to standard output; the exit code is 1 if the flush fails.
    std::cout.write((*bytes)->data(), static_cast<std::streamsize>((*bytes)->size()));
    return std::cout.flush() ? 0 : 1;
  }
  if (command == "set" && args.size() == 5) {
    std::ifstream in(args[4], std::ios::binary);
    if (!in) return Fail("cannot read " + args[4]);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Bytes stored as a version resource must decode as one, otherwise nothing is written.
    if (type == platform::kRtVersion && !platform::DecodeVersionInfo(bytes.str())) {
      return Fail(args[4] + " is not a version resource");
    }
    table->Set(type, name, bytes.str());
    return Save(*table, *exe);
  }
  if (command == "delete" && args.size() == 4) {
    // When no such resource exists, the error is reported and the file is left untouched.
    if (!table->Remove(type, name)) return Fail("no resource " + args[2] + " " + args[3]);
    return Save(*table, *exe);
  }
  return Fail("unknown resource command or arguments: " + command);
}

const bool kRegistered = RegisterCommand({"resource", kUsage, Resource});

}  // namespace
}  // namespace machine_tool
