/*
 * Keeps a case-insensitive table from channel id to a creator of the matching channel instance,
 * and makes the process-wide instance from it on first use.
 */
#include "common/zuno_channel.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "platform/core/wide_text.h"

namespace sdk_channel {
namespace {

using Creator = std::function<std::shared_ptr<ZunoChannelInterface>()>;

// Ids compare without regard to letter case, so they hash the same way: FNV-1a over the
// lower-cased bytes.
struct IdHash {
  // The hash lower-cases the same way IdEqual ignores case, so "abc" and "ABC" hash alike and find
  // the same entry.
  size_t operator()(const std::string& id) const {
    uint64_t hash = 14695981039346656037ull;
    for (char c : platform::ToLowerAscii(id)) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
  }
};
struct IdEqual {
  bool operator()(const std::string& a, const std::string& b) const { return platform::EqualsNoCase(a, b); }
};

template <typename Tag>
std::shared_ptr<ZunoChannelInterface> Make() {
  return std::make_shared<ZunoChannelInterfaceImpl<Tag>>();
}

// Built once, on the first call, under the language's guarantee for function-local statics.
const std::unordered_map<std::string, Creator, IdHash, IdEqual>& Creators() {
  static const std::unordered_map<std::string, Creator, IdHash, IdEqual> creators = {
      {Three60ZunoChannel::kName, &Make<Three60ZunoChannel>},
      {QuillonZunoChannel::kName, &Make<QuillonZunoChannel>},
  };
  return creators;
}

}  // namespace

std::shared_ptr<ZunoChannelInterface> ZunoChannelInterface::createInterfaceFromId(const std::string& id) {
  auto it = Creators().find(id);
  // Each successful lookup calls the creator, so every call returns a new instance.
  return it == Creators().end() ? nullptr : it->second();
}

ZunoChannelInterface* ZunoChannelInterface::GetInstance() {
  static const std::shared_ptr<ZunoChannelInterface> instance = [] {
    std::shared_ptr<ZunoChannelInterface> made = createInterfaceFromId(QuillonZunoChannel::kName);
    // Making the type directly when the lookup finds nothing keeps the instance non-null.
    return made ? made : Make<QuillonZunoChannel>();
  }();
  return instance.get();
}

}  // namespace sdk_channel

namespace common {

ChannelParams& GetChannelParams() {
  static ChannelParams params;
  return params;
}

}  // namespace common
