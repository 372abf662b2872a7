// Which distribution channel the identity glue serves: a channel interface made by id from a
// registry of creators, and the process-wide instance ("Quillon", the maker's own channel).
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace common {

struct ChannelParams {
  std::optional<std::string> channel = std::string();
};
// The process-wide channel parameters, made on first use.
ChannelParams& GetChannelParams();

}  // namespace common

namespace sdk_channel {

struct ChannelInfo {
  int kind = 0;
  std::string channel;
};

class ZunoChannelInterface {
 public:
  virtual ChannelInfo GetChannelInfo() = 0;
  virtual std::string GetChannelName() = 0;

  // A new instance for the channel id (letter case ignored); null for an id without a creator.
  static std::shared_ptr<ZunoChannelInterface> createInterfaceFromId(const std::string& id);
  // The process-wide instance: the "Quillon" channel; never null.
  static ZunoChannelInterface* GetInstance();

 protected:
  // Instances are held by shared pointers made for their own type.
  ~ZunoChannelInterface() = default;
};

struct QuillonZunoChannel {
  static constexpr int kKind = 1;
  static constexpr const char* kName = "Quillon";
};
struct Three60ZunoChannel {
  static constexpr int kKind = 0;
  static constexpr const char* kName = "360";
};

template <typename Tag>
class ZunoChannelInterfaceImpl final : public ZunoChannelInterface {
 public:
  ChannelInfo GetChannelInfo() override {
    return {Tag::kKind, common::GetChannelParams().channel.value_or(std::string())};
  }
  std::string GetChannelName() override { return Tag::kName; }
};

}  // namespace sdk_channel
