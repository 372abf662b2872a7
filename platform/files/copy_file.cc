#include "platform/files/copy_file.h"

#include <filesystem>
#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;

bool CopyFile(WStringView from, WStringView to, bool fail_if_exists, uint32_t* error) {
  auto fail = [error](uint32_t code) {
    if (error) *error = code;
    return false;
  };
  std::optional<fs::path> source = ToHostPath(from);
  std::optional<fs::path> target = ToHostPath(to);
  if (!source || !target) return fail(kErrorPathNotFound);
  std::error_code ec;
  fs::file_status source_status = fs::status(*source, ec);
  if (ec) return fail(WinErrorFromErrno(ec.value()));
  if (fs::is_directory(source_status) || fs::is_directory(*target, ec)) return fail(kErrorDirectory);
  if (!fs::is_regular_file(source_status)) return fail(kErrorAccessDenied);
  const auto option = fail_if_exists ? fs::copy_options::none : fs::copy_options::overwrite_existing;
  ec.clear();
  if (!fs::copy_file(*source, *target, option, ec)) {
    if (ec.value() == EEXIST) return fail(kErrorFileExists);
    // A missing target folder shows as ENOENT; Windows tells it apart from a missing source.
    if (ec.value() == ENOENT) return fail(kErrorPathNotFound);
    return fail(ec ? WinErrorFromErrno(ec.value()) : kErrorAccessDenied);
  }
  if (error) *error = kErrorSuccess;
  return true;
}

}  // namespace platform
