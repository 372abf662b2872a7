/*
 * Checks the one-line text logged for a request: the given tag, then event_code, log_id,
 * event_time and report_count, where parameters the request lacks print empty and an untouched
 * count prints 0.
 */
#include <gtest/gtest.h>

#include "report_sdk/report/signet_request.h"
#include "report_sdk/report/utils/request_log.h"
#include "tests/support/temp_machine_root.h"

namespace report_sdk {

TEST(RequestLogText, TagCodeLogIdTimeAndAttempts) {
  testing_support::TempMachineRoot root;
  SignetRequest with_ids("installer_stage", {{"log_id", "ABC-1"}, {"event_time", "1700000000000"}});
  with_ids.report_count = 3;
  EXPECT_EQ(utils::RequestLogText("Request_Succeed", with_ids),
            "Request_Succeed, event_code=installer_stage, log_id=ABC-1, event_time=1700000000000, report_count=3");
  SignetRequest bare("ev", {});
  EXPECT_EQ(utils::RequestLogText("Request_Failed", bare),
            "Request_Failed, event_code=ev, log_id=, event_time=, report_count=0");
}

}  // namespace report_sdk
