#include "platform/process/script_interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "platform/core/unique_fd.h"

namespace platform {
namespace {

// The kernel reads this much of a script for its first line.
constexpr size_t kFirstLineBytes = 256;

Result<std::string> FirstBytes(const TrustedCodeFile& file, size_t count) {
  // The descriptor only names the file; the file is opened for reading through it.
  const UniqueFd fd(::open(("/proc/self/fd/" + std::to_string(file.fd.get())).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Result<>::Failure(WinErrorFromErrno(errno), "read " + file.path.string());
  std::string bytes(count, '\0');
  const ssize_t got = ::pread(fd.get(), bytes.data(), count, 0);
  if (got < 0) return Result<>::Failure(WinErrorFromErrno(errno), "read " + file.path.string());
  bytes.resize(static_cast<size_t>(got));
  return bytes;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

Result<std::optional<Interpreter>> CheckedInterpreter(const TrustedCodeFile& program) {
  const Result<std::string> head = FirstBytes(program, kFirstLineBytes);
  if (!head.ok()) return head.status();
  std::string_view line(*head);
  if (!line.starts_with("#!")) return std::optional<Interpreter>();
  // As the kernel reads the line: the interpreter up to the first blank, then one argument that is
  // the rest of the line without its outer blanks.
  line.remove_prefix(2);
  line = line.substr(0, line.find_first_of("\n\0", 0, 2));
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  const std::string path(line.substr(0, end));
  std::string_view argument = line.substr(end);
  while (!argument.empty() && IsBlank(argument.front())) argument.remove_prefix(1);

  const std::string refused = program.path.string() + " names the interpreter \"" + path + "\", ";
  if (path.empty() || path.front() != '/') return Result<>::Failure(kErrorAccessDenied, refused + "no absolute path");
  Result<TrustedCodeFile> interpreter = OpenTrustedHostCodeFile(path);
  if (!interpreter.ok()) return Result<>::Failure(interpreter.error(), refused + "and " + interpreter.context());
  // env runs the program its arguments name, found as env finds it, which no check here has seen.
  if (std::filesystem::path(path).filename() == "env" || interpreter->path.filename() == "env") {
    return Result<>::Failure(kErrorAccessDenied, refused + "which runs whatever program its line names");
  }
  const Result<std::string> its_head = FirstBytes(*interpreter, 2);
  if (!its_head.ok()) return its_head.status();
  if (*its_head == "#!") return Result<>::Failure(kErrorAccessDenied, refused + "itself a script");
  return std::optional<Interpreter>(Interpreter{std::move(*interpreter), path, std::string(argument)});
}

}  // namespace platform
