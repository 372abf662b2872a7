/*
 * Turns a hive, a key path and an access mask into a StorePath, a stored root id and its
 * components, with the HKCR and HKCU prefixes and the 32-bit view folded in. IsWithin then
 * compares two resolved paths component by component, without regard to ASCII case.
 */
#include "platform/registry/registry_path.h"

#include "platform/core/process_env.h"
#include "platform/core/win_error.h"

namespace platform::registry_detail {
namespace {

constexpr size_t kMaxKeyNameLength = 255;

// Appends to `out`, so a hive prefix set before the call stays first. Example: "A\\B\\" gives A,
// B; "\\A" or "A\\\\B" meets an empty part and gives 161, with earlier parts already appended.
uint32_t SplitKeyPath(WStringView path, std::vector<WString>* out) {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return kErrorSuccess;
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    WStringView part = path.substr(start, end == WStringView::npos ? WStringView::npos : end - start);
    if (part.empty()) return kErrorBadPathname;
    if (part.size() > kMaxKeyNameLength) return kErrorInvalidParameter;
    out->emplace_back(part);
    if (end == WStringView::npos) return kErrorSuccess;
    start = end + 1;
  }
}

}  // namespace

uint32_t ResolveKeyPath(Hive hive, WStringView path, uint32_t access, const Machine& machine, StorePath* out) {
  out->components.clear();
  switch (hive) {
    case Hive::kLocalMachine:
      out->root = kMachineRoot;
      break;
    case Hive::kClassesRoot:
      out->root = kMachineRoot;
      out->components = {u"SOFTWARE", u"Classes"};
      break;
    case Hive::kCurrentUser:
      out->root = kUsersRoot;
      out->components = {UserName(machine)};
      break;
  }
  if (uint32_t err = SplitKeyPath(path, &out->components)) return err;
  std::vector<WString>& parts = out->components;
  // HKLM\SOFTWARE\X becomes SOFTWARE\WOW6432Node\X; SOFTWARE alone or a path already under
  // WOW6432Node is left as is. HKCR resolves under the machine root, so it becomes
  // SOFTWARE\WOW6432Node\Classes.
  if ((access & kKeyWow64_32Key) && out->root == kMachineRoot && parts.size() >= 2 &&
      EqualsNoCase(parts[0], u"SOFTWARE") && !EqualsNoCase(parts[1], u"WOW6432Node")) {
    parts.insert(parts.begin() + 1, u"WOW6432Node");
  }
  return kErrorSuccess;
}

// Equal paths count as within.
bool IsWithin(const StorePath& inner, const StorePath& outer) {
  if (inner.root != outer.root || outer.components.size() > inner.components.size()) return false;
  for (size_t i = 0; i < outer.components.size(); ++i) {
    if (!EqualsNoCase(inner.components[i], outer.components[i])) return false;
  }
  return true;
}

}  // namespace platform::registry_detail
