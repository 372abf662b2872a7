// IPC packets as the installer's receiver gets them: the bytes of a received message (read up to
// their first zero byte), parsed, counted, filtered and dispatched to the installer's handlers, or
// answered as a query on the response channel the packet names.
#include <cstdint>
#include <memory>

#include "fuzz/support/machine_root.h"
#include "ipc/channel_wrapper.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_receiver.h"
#include "src/impl/installer_ipc_handlers.h"

namespace {

// The host side of the handlers: takes every record and does nothing with it.
class QuietHost : public impl::IInstallNotify {
 public:
  bool NotifyInstallEvent(const impl::InstallEvent&) override { return true; }
  bool NotifyAppInstallState(const impl::AppInstallState&) override { return true; }
  void OnInstallCtrl(const impl::InstallEvent&) override {}
  void OnAppInstallCtrl(const impl::AppInstallState&) override {}
  void OnUserInstallCtrl(const impl::InstallCtrl&) override {}
};

// A download-only installer: every handler of the installer, the stop-download query included.
ipc::IpcContext& Installer() {
  static QuietHost host;
  static ipc::IpcContext context;
  static const bool started = [] {
    ipc::Init(context, ipc::VezkInstallerDownloader);
    impl::RegisterInstallerIpcHandlers(context, host, /*download_only=*/true);
    return true;
  }();
  (void)started;
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::MachineRoot();
  ipc::IpcContext& context = Installer();
  const ipc::ShmBuffer received(data, size);
  ipc::ReceiveText(context, ipc::ReceivedText(received));
  return 0;
}
