// The product's logs, gathered into a diagnosis folder: each file under a tag and its own name
// ("[velmora-5.2.0.10]engine.log"), sub-folders not reproduced. Nothing is reached through a link:
// the log folders lie where other accounts may write. A source that is missing gives nothing, and
// an error while listing a folder ends that walk; the next step goes on.
#pragma once

#include <string>
#include <string_view>

#include "common/portable/feedback/diagnosis/diagnosis_folder.h"
#include "platform/core/wide_text.h"

namespace diagnosis {

// The log files at `source`: the file itself when it is one that IsDiagnosisLogFile names, else
// every such file below the folder at any depth (within the folder's bounds), in walk order.
void CopyLogTree(std::string_view tag, platform::WStringView source, DiagnosisFolder& folder);
// The same for the entry `name` of an open folder.
void CopyLogTree(std::string_view tag, const platform::NoLinkFolder& parent, const std::string& name,
                 DiagnosisFolder& folder);

// Every folder at any depth under <data root>\Component: its "logs" folder, as "[setup-<folder>]".
void CollectSetupLogs(DiagnosisFolder& folder);
// Each version folder V of `root`: V\logs, as "[velmora-V]".
void CollectEngineLogs(platform::WStringView root, DiagnosisFolder& folder);
// The same for the Orbitto component's folder, as "[orbitto-V]".
void CollectAssistantLogs(DiagnosisFolder& folder);
// Each version folder V of `root`: V\render and V's own ulvar*.log and velmora_drv*.log files, as
// "[ulvar-V]"; then the data "app" folder's logcatd* files, as "[ulvar_android]".
void CollectRenderLogs(platform::WStringView root, DiagnosisFolder& folder);
// The installer's own log, "[temp-install]velmora_install.log". Taken before anything else, so that
// no number or size of logs planted elsewhere can use up the bounds before it.
void CollectInstallerLog(DiagnosisFolder& folder);
// The other named logs of the product's temporary folder, each under its own tag.
void CollectTempLogs(DiagnosisFolder& folder);

}  // namespace diagnosis
