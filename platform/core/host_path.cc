#include "platform/core/host_path.h"

#include <algorithm>
#include <vector>

#include "platform/core/json_value.h"
#include "platform/core/machine_root.h"
#include "platform/core/win_path.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

fs::path DriveFolderFromEntry(const nlohmann::json& entry) {
  std::string folder = JsonText(entry, "path", "");
  if (folder.empty()) return {};
  fs::path p(folder);
  return p.is_absolute() ? p : MachineRootDir() / p;
}

// The entry's name as it exists in dir, matching case-insensitively when the exact name is absent.
// `*missing` is set when no entry has the name in any case: nothing below it can exist either.
fs::path ExistingCase(const fs::path& dir, const WString& name, bool* missing) {
  std::string utf8 = Utf16ToUtf8(name);
  std::error_code ec;
  if (fs::exists(dir / utf8, ec)) return dir / utf8;
  *missing = true;
  if (!fs::is_directory(dir, ec)) return dir / utf8;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (!EqualsNoCase(Utf8ToUtf16(entry.path().filename().string()), name)) continue;
    *missing = false;
    return entry.path();
  }
  return dir / utf8;
}

}  // namespace

std::optional<fs::path> DriveHostFolder(char16_t letter) { return DriveHostFolder(letter, *MachineDescription()); }

std::optional<fs::path> DriveHostFolder(char16_t letter, const nlohmann::json& machine) {
  if (letter >= u'a' && letter <= u'z') letter -= 32;
  auto drives = machine.find("drives");
  if (drives == machine.end() || !drives->is_object()) return std::nullopt;
  std::string key(1, static_cast<char>(letter));
  auto it = drives->find(key);
  if (it == drives->end()) return std::nullopt;
  fs::path folder = DriveFolderFromEntry(*it);
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::optional<fs::path> ToHostPath(WStringView windows_path) { return ToHostPath(windows_path, *MachineDescription()); }

std::optional<fs::path> ToHostPath(WStringView windows_path, const nlohmann::json& machine) {
  if (windows_path.empty()) return std::nullopt;
  WString root = winpath::RootName(windows_path);
  fs::path base;
  if (root.empty()) {
    if (winpath::IsSeparator(windows_path[0])) {
      // "\x" is relative to the current drive; the machine's current drive is C:.
      auto c = DriveHostFolder(u'C', machine);
      if (!c) return std::nullopt;
      base = *c;
    } else {
      std::error_code ec;
      base = fs::current_path(ec);
    }
  } else if (root.size() == 2) {
    auto folder = DriveHostFolder(root[0], machine);
    if (!folder) return std::nullopt;
    base = *folder;
  } else {
    return std::nullopt;  // UNC shares are not part of the machine
  }
  const std::vector<WString> parts = winpath::Components(winpath::Normalize(windows_path));
  fs::path out = base;
  size_t next = 0;
  if (std::find(parts.begin(), parts.end(), u"..") == parts.end()) {
    // Where the path, or its folder, exists as spelled, every component up to it has its exact
    // case: one look instead of one per component.
    std::vector<fs::path> exact{base};
    for (const WString& part : parts) exact.push_back(exact.back() / Utf16ToUtf8(part));
    std::error_code ec;
    for (size_t depth = parts.size(); depth > 0 && depth + 2 > parts.size(); --depth) {
      if (fs::exists(exact[depth], ec)) {
        out = exact[depth];
        next = depth;
        break;
      }
    }
  }
  bool missing = false;
  for (; next < parts.size(); ++next) {
    const WString& part = parts[next];
    if (part == u"..") {
      if (out != base) out = out.parent_path();
      missing = false;  // back in a folder that may exist
      continue;
    }
    out = missing ? out / Utf16ToUtf8(part) : ExistingCase(out, part, &missing);
  }
  return out;
}

std::optional<WString> ToWindowsPath(const fs::path& host_path) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(fs::absolute(host_path, ec), ec);
  const std::shared_ptr<const nlohmann::json> machine = MachineDescription();
  auto drives = machine->find("drives");
  if (drives == machine->end() || !drives->is_object()) return std::nullopt;
  std::optional<WString> best;
  size_t best_len = 0;
  for (auto& [letter, entry] : drives->items()) {
    if (letter.size() != 1) continue;
    fs::path folder = DriveFolderFromEntry(entry);
    if (folder.empty()) continue;
    fs::path canon = fs::weakly_canonical(folder, ec);
    if (ec) continue;
    fs::path rel = target.lexically_relative(canon);
    if (rel.empty() || *rel.begin() == "..") continue;
    size_t len = canon.native().size();
    if (best && len <= best_len) continue;  // the deepest drive folder wins
    WString path = Utf8ToUtf16(letter) + u":\\";
    if (rel != ".") {
      WString tail = Utf8ToUtf16(rel.generic_string());
      for (auto& c : tail) {
        if (c == u'/') c = u'\\';
      }
      path += tail;
    }
    best = path;
    best_len = len;
  }
  return best;
}

std::optional<WString> FullPathName(WStringView path) {
  if (winpath::IsAbsolute(path)) return winpath::Normalize(path);
  std::error_code ec;
  const fs::path working = fs::current_path(ec);
  if (ec) return std::nullopt;
  std::optional<WString> working_windows = ToWindowsPath(working);
  if (!working_windows) return std::nullopt;
  if (!path.empty() && winpath::IsSeparator(path[0])) return winpath::Normalize(winpath::RootName(*working_windows) + WString(path));
  return winpath::Normalize(winpath::Join(*working_windows, path));
}

}  // namespace platform
