#include "common/portable/feedback/diagnosis/entry_names.h"

#include <set>

#include "platform/archive/utf8_names.h"

namespace diagnosis {
namespace {

// "[image]a.log" numbered "[image]a (2).log". The extension is what follows the last dot, unless a
// "]" follows it too: the dots of a tag ("[velmora-5.2.0.10]") begin none.
std::string Numbered(const std::string& name, int number) {
  const size_t dot = name.rfind('.');
  const size_t at =
      dot == std::string::npos || dot == 0 || name.find(']', dot) != std::string::npos ? name.size() : dot;
  return name.substr(0, at) + " (" + std::to_string(number) + ")" + name.substr(at);
}

}  // namespace

std::vector<std::string> ArchiveEntryNames(const std::vector<std::string>& file_names) {
  std::set<std::string> taken;
  for (const std::string& name : file_names) {
    if (platform::IsUtf8(name)) taken.insert(name);
  }
  std::vector<std::string> names;
  names.reserve(file_names.size());
  for (const std::string& name : file_names) {
    if (platform::IsUtf8(name)) {
      names.push_back(name);
      continue;
    }
    const std::string valid = platform::ValidUtf8Name(name);
    std::string candidate = valid;
    for (int number = 2; taken.count(candidate) != 0; ++number) candidate = Numbered(valid, number);
    taken.insert(candidate);
    names.push_back(candidate);
  }
  return names;
}

}  // namespace diagnosis
