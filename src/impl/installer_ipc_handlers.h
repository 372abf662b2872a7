// The installer's IPC handlers: each reads its message and hands one record to the host. A message
// that does not read, or whose status the installer does not know, is logged and dropped.
#pragma once

#include "ipc/ipc_context.h"
#include "src/impl/install_interface.h"

namespace impl {

// Registers 50003 (app install state), 50002 (install control), the query 50001 (stop download,
// only for a download-only run), 50004 (installer parameters) and 50005 (environment check), each
// bound to `notify`. An id that has a handler already keeps it.
void RegisterInstallerIpcHandlers(ipc::IpcContext& context, IInstallNotify& notify, bool download_only);

}  // namespace impl
