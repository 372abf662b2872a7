// tessaro-machine drive list | add: the machine's drive table, and what the machine answers for it.
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "platform/hardware/drives.h"
#include "platform/core/host_path.h"
#include "platform/core/json_parse.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;

// Appended to the help text that main prints for --help or an unknown command; the options listed
// here are exactly the ones Add accepts.
constexpr const char* kUsage =
    "  drive list\n"
    "  drive add LETTER FOLDER|- [--fs NAME] [--type fixed|removable|remote|cdrom|ramdisk]\n"
    "            [--solid-state yes|no] [--free SIZE] [--total SIZE] [--bus NAME] [--disk N] [--read-only]\n"
    "      FOLDER: a host folder (relative: inside the root); - for drives/LETTER. SIZE: bytes, or with K, M, G, T.\n";

// "500000M", "20G", "1024": bytes.
std::optional<uint64_t> ParseSize(std::string text) {
  // Empty text is rejected before text.back() is read. Example: "20GB" loses its B, then the G
  // sets unit to 2^30 and is removed, leaving "20", which gives 21474836480 bytes.
  if (text.empty()) return std::nullopt;
  uint64_t unit = 1;
  // A trailing B or b is dropped only when something comes before it, so "B" alone stays as it is
  // and then fails the digit check.
  if (text.size() > 1 && (text.back() == 'B' || text.back() == 'b')) text.pop_back();
  switch (text.back()) {
    case 'K': case 'k': unit = 1ULL << 10; break;
    case 'M': case 'm': unit = 1ULL << 20; break;
    case 'G': case 'g': unit = 1ULL << 30; break;
    case 'T': case 't': unit = 1ULL << 40; break;
    default: break;
  }
  // A bare suffix such as "K" is left empty after removal and is rejected on the next line.
  if (unit != 1) text.pop_back();
  // Fifteen decimal digits always fit in 64 bits, so std::stoull never throws out_of_range for
  // text that passes this check.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) return std::nullopt;
  return std::stoull(text) * unit;
}

// The TRIM and SEEK columns print "-" when the volume gave no answer.
std::string YesNo(const std::optional<bool>& answer) { return answer ? (*answer ? "yes" : "no") : "-"; }

// Uses the same names that --type accepts; a code outside the five known types prints "unknown".
std::string TypeName(uint32_t type) {
  switch (type) {
    case platform::kDriveFixed: return "fixed";
    case platform::kDriveRemovable: return "removable";
    case platform::kDriveRemote: return "remote";
    case platform::kDriveCdrom: return "cdrom";
    case platform::kDriveRamdisk: return "ramdisk";
    default: return "unknown";
  }
}

// Prints one row for each letter set in the logical-drive mask. Each column is filled only from a
// query that answered and shows "-" otherwise.
int List(const Args& args) {
  if (!args.empty()) return Fail("drive list takes no arguments");
  // This header must keep the same field widths as the row format further down, or the columns
  // will not line up.
  std::printf("%-6s %-9s %-6s %-6s %-4s %-4s %-8s %12s %12s %-5s %s\n", "DRIVE", "TYPE", "FS", "BUS", "TRIM",
              "SEEK", "ROTATION", "FREE_MB", "TOTAL_MB", "DISK", "FOLDER");
  const uint32_t mask = platform::GetLogicalDrives();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    // Bit 0 is A and bit 25 is Z, so a mask of 0x5 lists only A: and C:.
    if (!(mask & (1u << (letter - u'A')))) continue;
    const platform::WString root = platform::WString(1, letter) + u":\\";
    auto fs_name = platform::GetVolumeFileSystemName(root);
    auto space = platform::GetDiskFreeSpace(root);
    // Opens the volume device \\.\X: with access 0. If the open fails, the bus, disk, TRIM, seek
    // and rotation columns all show "-".
    auto volume = platform::OpenDevice(u"\\\\.\\" + platform::WString(1, letter) + u":", 0);
    std::optional<uint32_t> bus, disk;
    std::optional<bool> trim, seek;
    std::optional<uint16_t> rotation;
    if (volume) {
      bus = platform::QueryBusType(*volume);
      disk = platform::QueryDeviceNumber(*volume);
      trim = platform::QueryTrimEnabled(*volume);
      seek = platform::QueryIncursSeekPenalty(*volume);
      rotation = platform::QueryAtaRotationRate(*volume);
    }
    auto folder = platform::DriveHostFolder(letter);
    // Each c_str() pointer comes from a temporary that lives until the end of this full
    // expression, so it stays valid for the whole printf call.
    std::printf("%-6s %-9s %-6s %-6s %-4s %-4s %-8s %12s %12s %-5s %s\n",
                (platform::Utf16ToUtf8(platform::WString(1, letter)) + ":").c_str(),
                TypeName(platform::GetDriveType(root)).c_str(),
                fs_name ? platform::Utf16ToUtf8(*fs_name).c_str() : "-",
                bus ? platform::BusTypeName(*bus).c_str() : "-", YesNo(trim).c_str(), YesNo(seek).c_str(),
                rotation ? std::to_string(*rotation).c_str() : "-",
                space ? std::to_string(space->free_to_caller >> 20).c_str() : "-",
                space ? std::to_string(space->total >> 20).c_str() : "-",
                disk ? std::to_string(*disk).c_str() : "-", folder ? folder->c_str() : "-");
  }
  return 0;
}

// Builds a JSON entry from the options and creates the folder first. It then stores the entry
// under the upper-case letter in the drives object of machine.json.
int Add(const Args& args) {
  if (args.size() < 2) return Fail("drive add needs LETTER and FOLDER");
  const std::string& letter_text = args[0];
  // Only a single alphabetic character is accepted; "C:" is rejected because its size is 2.
  if (letter_text.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter_text[0]))) {
    return Fail("not a drive letter: " + letter_text);
  }
  // The letter is upper-cased so that "c" and "C" write to the same key.
  const std::string letter(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter_text[0]))));
  // "-" becomes the relative path drives/LETTER, which is later resolved under the machine root.
  // The stored path stays relative.
  json entry = {{"path", args[1] == "-" ? "drives/" + letter : args[1]}};
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    // --read-only is the only option that takes no value, so it must be handled before the check
    // that requires a following value.
    if (option == "--read-only") {
      entry["read_only"] = true;
      continue;
    }
    // Every other option uses the next argument; the ++i below skips past that value.
    if (i + 1 >= args.size()) return Fail(option + " needs a value");
    const std::string& value = args[++i];
    if (option == "--fs") {
      entry["file_system"] = value;
    } else if (option == "--type") {
      if (value != "fixed" && value != "removable" && value != "remote" && value != "cdrom" && value != "ramdisk") {
        return Fail("unknown drive type: " + value);
      }
      entry["type"] = value;
    } else if (option == "--solid-state") {
      if (value != "yes" && value != "no") return Fail("--solid-state takes yes or no");
      entry["solid_state"] = value == "yes";
    } else if (option == "--free" || option == "--total") {
      auto size = ParseSize(value);
      if (!size) return Fail("not a size: " + value);
      // For example, --free 20G stores free_bytes as 21474836480.
      entry[option == "--free" ? "free_bytes" : "total_bytes"] = *size;
    } else if (option == "--bus") {
      if (!platform::BusTypeFromName(value)) return Fail("unknown bus: " + value);
      entry["bus"] = value;
    } else if (option == "--disk") {
      // The limit of nine digits keeps std::stoul within the range of a 32-bit unsigned value.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 9) {
        return Fail("not a disk number: " + value);
      }
      entry["disk"] = std::stoul(value);
    } else {
      return Fail("unknown option: " + option);
    }
  }
  fs::path folder(entry["path"].get<std::string>());
  // Only the folder that gets created is resolved against the root; the entry keeps the path as it
  // was typed.
  if (folder.is_relative()) folder = platform::MachineRootDir() / folder;
  std::error_code ec;
  // An existing folder is not an error here; ec is set only when creation fails.
  fs::create_directories(folder, ec);
  if (ec) return Fail("cannot make " + folder.string() + ": " + ec.message());

  // Only the described keys are written back; a file without a drive table starts from the default one.
  json machine = platform::ParseJsonText(
                     platform::ReadSmallFile(platform::MachineRootDir() / "machine.json").value_or(std::string()))
                     .value;
  // A missing file, or text that does not parse as a JSON object, is replaced by an empty object.
  if (!machine.is_object()) machine = json::object();
  // When machine.json has no drives object, the default drive table is used as the base, so the
  // new letter is added to it.
  if (!machine.contains("drives") || !machine["drives"].is_object()) machine["drives"] = platform::MachineValue("drives");
  // The letter's earlier entry is replaced as a whole, so options not given this time are dropped.
  machine["drives"][letter] = entry;
  if (!platform::WriteMachineJson(machine)) return Fail("cannot write machine.json");
  return 0;
}

// Removes the sub-command word so that List and Add see only their own arguments.
int Drive(const Args& args) {
  if (args.empty()) return Fail("drive needs list or add");
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "list") return List(rest);
  if (args[0] == "add") return Add(rest);
  return Fail("unknown drive command: " + args[0]);
}

// Registration runs during static initialisation, before main looks up the command.
const bool kRegistered = RegisterCommand({"drive", kUsage, Drive});

}  // namespace
}  // namespace machine_tool
