/*
 * Chooses the uploader by mode, and runs each TCP attempt on its own connection that is given the
 * transport's running flag.
 */
#include "report_sdk/report/uploaders.h"

#include "report_sdk/report/tcp_connection.h"

namespace report_sdk {

namespace {

constexpr int32_t kTcpUploaderMode = 1;

}  // namespace

bool TcpUploader::Upload(const std::string& host, uint16_t port, std::string_view body, std::string* reply,
                         const std::atomic<bool>& transport_running) {
  Signet::TcpConnection connection(transport_running);
  if (!connection.Connect(host, port) || !connection.SendAll(body)) return false;
  // Closing the sending side tells the server that the frame is complete, so it can answer and
  // then close.
  connection.ShutdownSend();
  return connection.ReceiveToClose(reply);
}

std::shared_ptr<SignetUploader> MakeUploader(int32_t uploader_mode) {
  if (uploader_mode == kTcpUploaderMode) return std::make_shared<TcpUploader>();
  return std::make_shared<HttpUploader>();
}

}  // namespace report_sdk
