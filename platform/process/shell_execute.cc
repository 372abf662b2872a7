/*
 * Carries out the shell's open of a request: a text with "://" goes to OpenWebPage, a relative
 * file is joined to the request's folder, and only an .exe or .com file is started, its quoted
 * path leading the command line.
 */
#include "platform/process/shell_execute.h"

#include "platform/core/process_env.h"
#include "platform/core/win_error.h"
#include "platform/core/win_path.h"
#include "platform/process/web_page.h"

namespace platform {

ShellOpenResult ShellOpen(const ShellOpenRequest& request) {
  ShellOpenResult result;
  WString file = request.file;
  if (file.find(u"://") != WString::npos) {
    result.error = OpenWebPage(Utf16ToUtf8(file));
    return result;
  }
  if (!winpath::IsAbsolute(file)) {
    if (request.folder.empty()) {
      result.error = kErrorFileNotFound;
      return result;
    }
    file = winpath::Join(request.folder, file);
  }
  // Lower-casing lets "SETUP.EXE" pass as well as "setup.exe".
  WString extension = ToLowerAscii(winpath::Extension(file));
  if (extension != u".exe" && extension != u".com") {
    result.error = kErrorNoAssociation;
    return result;
  }
  WString command_line = QuoteArgumentAlways(file);
  if (!request.parameters.empty()) command_line += u" " + request.parameters;
  SpawnResult started = SpawnProcess({file, command_line, request.folder, request.not_elevated});
  result.error = started.error;
  if (request.want_process) result.process = std::move(started.process);
  return result;
}

}  // namespace platform
