// The two ways an attempt can carry a request's frame to the analytics server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace report_sdk {

class SignetUploader {
 public:
  // True when the whole body went out and the reply (maybe empty) was read up to the server's
  // close. The waits are long while `transport_running` is set and short once it clears.
  virtual bool Upload(const std::string& host, uint16_t port, std::string_view body, std::string* reply,
                      const std::atomic<bool>& transport_running) = 0;

 protected:
  // Held as its own type inside a shared reference, never deleted through this one.
  ~SignetUploader() = default;
};

// One TCP connection per attempt: connect, send the frame, end the sending side, read to the close.
class TcpUploader final : public SignetUploader {
 public:
  bool Upload(const std::string& host, uint16_t port, std::string_view body, std::string* reply,
              const std::atomic<bool>& transport_running) override;
};

// Sends nothing and fails: with it, requests only gather in the store.
class HttpUploader final : public SignetUploader {
 public:
  bool Upload(const std::string&, uint16_t, std::string_view, std::string*, const std::atomic<bool>&) override {
    return false;
  }
};

// The TCP uploader for mode 1, the HTTP one for any other.
std::shared_ptr<SignetUploader> MakeUploader(int32_t uploader_mode);

}  // namespace report_sdk
