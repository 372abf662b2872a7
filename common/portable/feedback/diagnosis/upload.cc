#include "common/portable/feedback/diagnosis/upload.h"

#include "base/file_helpers.h"
#include "base/log.h"
#include "base/strings.h"
#include "common/portable/webclient/curl_transfer.h"
#include "common/portable/webclient/web_settings.h"

namespace diagnosis {

std::string UploadUrl(const std::string& remote_path) {
  // The remote path holds letters, digits, slashes and dots: encoding changes nothing in it, and
  // keeps anything else from reaching the query as it stands.
  std::string encoded;
  for (char c : remote_path) encoded += c == '/' ? std::string("/") : base::UrlEncode(std::string_view(&c, 1));
  return web_client::ServiceUrl(web_client::Service::kDiagnosisUpload, "/upload/callback_log?remote_path=" + encoded);
}

bool Upload(const std::string& remote_path, platform::WStringView archive_path, const std::atomic<bool>* cancelled) {
  if (!base::PathExists(archive_path)) return false;
  const web_client::HttpResponse response = web_client::curl::UploadFile(
      UploadUrl(remote_path), archive_path,
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kUploadTimeLimit).count()), cancelled);
  if (web_client::IsTransferFailure(response)) {
    TLOG("upload diagnosis fail, error code [{}], http code [{}]", response.error_code, response.http_code);
    return false;
  }
  return true;
}

}  // namespace diagnosis
