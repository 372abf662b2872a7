/*
 * Runs the product's uninstaller from the Application folder with the cancel and force options,
 * and only logs when that program is missing.
 */
#include "src/tool/cancel_install.h"

#include "base/command_line_builder.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/program_runner.h"
#include "common/product_places.h"
#include "platform/core/win_path.h"

using platform::WString;

namespace tool {

void Uninstall() {
  const WString parameters = base::BuildCommandLine({{"cancel-install", "1"}, {"force-uninstall", "1"}});
  const WString folder = base::MultiInst::Instance().GetComponentDir(base::kComponentApplication, false);
  const WString program = platform::winpath::Join(folder, u"Uninstall.exe");
  // Only the kMissing state skips the start; any other state still tries it.
  if (common::GetPathState(program) == common::PathState::kMissing) {
    TLOG("uninstaller not exist.");
    return;
  }
  uint32_t exit_code = 0;
  // The exit code is collected but not looked at.
  base::ShellExecuteAndWait(program, parameters, exit_code, false, folder, true, 0);
}

}  // namespace tool
