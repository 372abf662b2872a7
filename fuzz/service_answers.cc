// The answers of the maker's services as the installer reads them: the client-update component
// list, the app-detail answers (start-up's raw data and the disk space it asks for, the window's
// parsed details), the recall answer and the support group it configures, and the component list
// as the OEM table keeps it.
//
// Input: one byte choosing the answer, then the answer's body.
#include <cstdint>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "common/data/feedback_config_fetcher.h"
#include "common/data/zqv_recall_fetcher.h"
#include "src/install_directory.h"
#include "src/store/oem_table.h"
#include "src/tool/app_info_fetcher.h"
#include "src/tool/client_update_fetcher.h"

namespace {

enum Answer : uint8_t { kClientUpdate, kAppInfo, kAppDetail, kRecall, kStoredComponentList, kAnswers };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || data[0] >= kAnswers) return -1;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (static_cast<Answer>(data[0])) {
    case kClientUpdate: {
      std::string problem;
      (void)tool::ComponentListOfAnswer(body, &problem);
      break;
    }
    case kAppInfo: {
      bool readable = false;
      if (std::optional<std::string> app_data = tool::AppInfoOfAnswer(body, &readable))
        (void)installer::GetDiskSpaceRequired(*app_data);
      break;
    }
    case kAppDetail:
      (void)tool::AppDetailOfAnswer(body, "com.example.game");
      break;
    case kRecall:
      if (std::optional<nlohmann::json> field = common::RecallFieldOfAnswer(body)) {
        (void)common::SupportGroupOfRecallField(*field, common::SupportGroup{"1", "https://example.invalid/join"});
      }
      break;
    case kStoredComponentList:
      (void)store::ParseClientUpdateInfo(body);
      break;
    case kAnswers:
      break;
  }
  return 0;
}
