// The install stage: the downloaded packages turned into an installed product, with the product's
// registry records around the components.
#include <algorithm>
#include <string>

#include "base/file_helpers.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "platform/archive/archive_library.h"
#include "platform/core/win_path.h"
#include "platform/files/file_ops.h"
#include "platform/files/host_file.h"
#include "platform/files/remove_tree.h"
#include "platform/core/host_path.h"
#include "platform/core/win_error.h"
#include "src/impl/component_list.h"
#include "src/impl/component_setup.h"
#include "src/impl/install.h"
#include "src/impl/product_registration.h"
#include "src/report/feedback.h"
#include "src/store/oem_counter.h"

namespace impl {

namespace {

// The stage number for ReportInstallerStage, set apart from the download stage's 1.
constexpr int32_t kInstallStage = 3;
// The number of extraction tries UnzipComponent makes for one component.
constexpr int kExtractAttempts = 3;
// The resource type and name under which the executable carries the archive library, as passed to
// ExtractResourceToFile.
constexpr char16_t kUnzipToolType[] = u"CUSTOM";
constexpr char16_t kUnzipToolName[] = u"#103";

// Example: from 0 to 1500000000 ns gives 1500 ms; the result is narrowed to int32 for the report.
int32_t MillisecondsSince(int64_t start_ns, int64_t now_ns) { return static_cast<int32_t>((now_ns - start_ns) / 1000000); }

// <data folder>\Component\<name>: where a component's package is extracted.
platform::WString ExtractionFolder(const platform::WString& data_dir, const data::Component& component) {
  return platform::winpath::Join(platform::winpath::Join(data_dir, u"Component"), base::Utf8ToWide(component.name));
}

// A package is extracted only while it is the one the list names: one that is not (it failed its
// digest, or something else was put in its place since) is never unpacked or set up.
bool PackageMatchesList(PackageDigests& digests, const platform::WString& package, const data::Component& component) {
  // This check also covers packages the download stage took as already present without checking
  // them.
  const std::string digest = digests.Of(package);
  if (platform::EqualsNoCase(std::string_view(digest), std::string_view(component.md5))) return true;
  TLOG("package digest mismatch: {}, local md5 {}, expect md5 {}", component.name, digest, component.md5);
  feedback::ErrorReport report;
  report.error_code = kInstExtractFailed;
  // The invalid-data code tells a digest failure apart from an extraction failure, whose report
  // carries the archive's own error.
  report.detail_code_0 = platform::kErrorInvalidData;
  report.error_message_1 = "package digest mismatch";
  report.error_message_2 = digest;
  feedback::ReportError(report);
  return false;
}

// The engine's MAIN_VERSION in its version folder, when Setup.exe made that folder. Failures are only
// logged.
void WriteMainVersionFile(base::MultiInst& product, const std::string& version) {
  const platform::WString folder = product.GetComponentVersionDir(base::kComponentApplication, false);
  if (!base::PathExists(folder)) return;
  const platform::WString path = platform::winpath::Join(folder, u"MAIN_VERSION");
  // A path with no host form becomes a path-not-found failure, which is logged like any failed
  // open.
  const std::optional<std::filesystem::path> host = platform::ToHostPath(path);
  platform::Result<std::unique_ptr<platform::HostFile>> file =
      host ? platform::HostFile::Open(*host, platform::HostFileMode::kCreateReadWrite)
           : platform::Result<>::Failure(platform::kErrorPathNotFound);
  if (!file.ok()) {
    TLOG("[ERROR] create main_version file error: {}, {}", base::WideToUtf8(path), file.error());
    return;
  }
  const platform::Result<> written = (*file)->WriteAllAt(0, version.data(), static_cast<int64_t>(version.size()));
  if (!written.ok()) TLOG("[ERROR] write main_version file error: {}, {}", base::WideToUtf8(path), written.error());
}

}  // namespace

InstErrorCode Install::InstallStageImpl() {
  // The steps run in this order: pre-registration, archive library, components, pending mark,
  // post-registration, uninstall entry, autostart, cache deletion, counter, then clearing the
  // mark. Any failure returns at once and leaves the earlier steps in place.
  if (!PrepareComponents()) {
    TLOG("request compinfo fail");
    return kInstQueryComponentsFailed;
  }
  if (!SetVelmoraRegisteryPre(settings_, context_.product)) {
    TLOG("set pre registery fail");
    return kInstRegistryFailed;
  }
  TLOG("set pre registery success");
  if (!ReleaseUnzipTool()) {
    TLOG("release 7za fail");
    return kInstUnzipToolFailed;
  }
  const InstErrorCode installed = InstallComps();
  if (installed != kInstOk) {
    TLOG("install comps fail {}", static_cast<int32_t>(installed));
    return installed;
  }
  TLOG("install comps success");
  // The main version makes the product count as installed before the entry, protocol, switches and
  // counter after it are written: until the last of them is, the next run installs again.
  if (!context_.product.SetRegistrationPending(true)) {
    TLOG("[ERROR] write registration pending mark fail");
    feedback::ErrorReport report;
    report.error_code = kInstRegistryFailed;
    report.error_message_1 = "install post";
    feedback::ReportError(report);
    return kInstRegistryFailed;
  }
  // A failure here or at the uninstall entry returns with the pending mark still set.
  if (!SetVelmoraRegisteryPost()) {
    TLOG("set post registery fail");
    return kInstRegistryFailed;
  }
  TLOG("set post registery success");
  // Without its entry the product cannot be removed, without its protocol not started from a link.
  if (!UpdateUninstallEntry(settings_)) {
    TLOG("update uninstall entry fail");
    feedback::ErrorReport report;
    report.error_code = kInstRegistryFailed;
    report.error_message_1 = "uninstall entry";
    feedback::ReportError(report);
    return kInstRegistryFailed;
  }
  // Its result is not checked, so a failed autostart switch does not fail the stage.
  SetVelmoraAutoStartSwitch(settings_, context_.product);
  // A cached list serves one install only.
  if (from_oem_cache_) oem_table_.Delete(oem::ClientUpdateInfoKey(ChannelId()));
  store::OemCounter::Instance().Mark("zqv");
  // Clearing the mark comes last. Its failure is only logged, and the stage still returns kInstOk.
  if (!context_.product.SetRegistrationPending(false)) TLOG("[ERROR] clear registration pending mark fail");
  return kInstOk;
}

bool InstallImpl::ReleaseUnzipTool() {
  // An executable whose own table cannot be read has no archive library to write out.
  const platform::Result<const platform::ResourceTable*> own = platform::OwnResources();
  const uint32_t error =
      own.ok() ? base::ExtractResourceToFile(*own, kUnzipToolName, unzip_tool_path_, kUnzipToolType) : own.error();
  if (error == 0) return true;
  TLOG("ReleaseRC false, file path: {}, native code: {}", base::WideToUtf8(unzip_tool_path_), error);
  feedback::ErrorReport report;
  report.error_code = kInstUnzipToolFailed;
  report.detail_code_0 = static_cast<int32_t>(error);
  report.error_message_1 = base::WideToUtf8(unzip_tool_path_);
  feedback::ReportError(report);
  return false;
}

InstErrorCode InstallImpl::InstallComps() {
  const bool delete_packages = settings_.install_ui == 1;
  for (size_t index = 0; index < components_.size(); ++index) {
    const data::Component& component = components_[index];
    component_install_start_ns_ = NowNs();
    const platform::WString package = PackagePath(settings_.component_dir, component);
    const platform::WString folder = ExtractionFolder(settings_.data_dir, component);
    // The notice goes out before the work, so its percent (index plus one of count) is shown while
    // the component is still being installed.
    NotifyInstalling(index, component.type);
    TLOG("start install {}, {}", component.name, component.version);
    feedback::ReportInstallerStage(kInstallStage, true, component.type, 0, 0);

    InstErrorCode result = kInstOk;
    // This short-circuits: a package that fails its digest is never extracted, and either failure
    // gives kInstExtractFailed.
    if (!PackageMatchesList(package_digests_, package, component) || !UnzipComponent(package, folder)) {
      result = kInstExtractFailed;
    } else {
      TLOG("extract file success");
      if (!CheckComponentIntegrity(component, folder)) {
        result = kInstIntegrityFailed;
      } else if (!ExecuteSetup(settings_, component, folder)) {
        result = kInstSetupFailed;
      } else {
        TLOG("execute setup success");
      }
    }
    if (result != kInstOk) {
      TLOG("install component failed: {}, {}, err={}", component.name, component.version, static_cast<int32_t>(result));
    } else {
      TLOG("install component success: {}, {}", component.name, component.version);
    }
    feedback::ReportInstallerStage(kInstallStage, false, component.type,
                                   MillisecondsSince(component_install_start_ns_, NowNs()), result);
    // Only the application component stops the stage on failure. Other failed components are
    // logged and reported, then passed over.
    if (component.type == base::kComponentApplication) {
      if (result != kInstOk) return result;
      // MAIN_VERSION is written right after the application's setup, before later components; an
      // unset version writes an empty string.
      WriteMainVersionFile(context_.product, settings_.install_config.velmora_main_version.value_or(""));
    }
    // With install_ui 1 the package is deleted whether its component installed or not, except for
    // a failed application, which returns above and keeps its package.
    if (delete_packages) platform::DeleteFile(package);
    TLOG("install success {}", component.name);
  }
  return kInstOk;
}

bool InstallImpl::UnzipComponent(const platform::WString& package, const platform::WString& folder) {
  platform::Result<> status;
  for (int attempt = 0; attempt < kExtractAttempts; ++attempt) {
    // Each try starts from an emptied folder, so a failed try's leftovers cannot mix with the
    // next; the library is loaded again on each try.
    platform::RemoveTree(folder);
    platform::Result<platform::ArchiveLibrary> library = platform::ArchiveLibrary::Load(unzip_tool_path_);
    // A failed load carries its status into the same log and report as a failed extraction.
    status = library.ok() ? library.value().Extract7z(package, folder) : library.status();
    if (status.ok()) return true;
    TLOG("extract file fail, error code: {}, error message: {}", status.error(), status.context());
  }
  // What the last attempt wrote is of no use, and on a full drive it holds the space a next run needs.
  platform::RemoveTree(folder);
  feedback::ErrorReport report;
  report.error_code = kInstExtractFailed;
  // status holds only the last try's failure.
  report.detail_code_0 = static_cast<int32_t>(status.error());
  report.error_message_1 = status.context();
  feedback::ReportError(report);
  return false;
}

bool InstallImpl::SetVelmoraRegisteryPost() {
  base::MultiInst& product = context_.product;
  // -1 means the configuration names no client type.
  const int32_t client_type = settings_.install_config.client_type.value_or(-1);
  if (client_type == -1) {
    auto has_type = [this](int32_t type) {
      return std::any_of(components_.begin(), components_.end(),
                         [type](const data::Component& component) { return component.type == type; });
    };
    // Derived from the list: both a box and an image component give 0, and anything else gives 1
    // (box and application alone give 1). Any recorded type is overwritten.
    product.SetClientType(has_type(base::kComponentBox) && has_type(base::kComponentImage) ? 0 : 1);
  } else if (product.GetClientType() == -1) {
    product.SetClientType(client_type);
  }
  product.SetExperimentId(context_.config.GetExpId());

  const std::string version = settings_.install_config.velmora_main_version.value_or("");
  TLOG("SetMainVersion: {}", version);
  feedback::ErrorReport report;
  report.error_code = kInstRegistryFailed;
  if (version.empty() || version == "1.0.0.0") {
    report.error_message_1 = "main version error";
    report.error_message_2 = version;
    feedback::ReportError(report);
    return false;
  }
  if (product.SetMainVersion(base::Utf8ToWide(version))) return true;
  TLOG("[ERROR] SetMainVersion failed: {}", version);
  report.error_message_1 = "install post";
  feedback::ReportError(report);
  return false;
}

}  // namespace impl
