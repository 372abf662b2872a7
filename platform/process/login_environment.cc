#include "platform/process/login_environment.h"

#include <algorithm>

#include "platform/core/process_env.h"

namespace platform {
namespace {

// What a login keeps, and the variables our programs read besides the machine root and its rights,
// which the step sets itself.
constexpr std::string_view kKept[] = {
    "TERM",
    "LANG",
    "LANGUAGE",
    "TZ",
    "DISPLAY",
    "WAYLAND_DISPLAY",
    kNotElevatedEnv,
    "TESSARO_EXE_PATH",
    "TESSARO_UI_TEST_SOCKET",
    "TESSARO_ROOT_OWNER_LOCK",
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitized build's reports and suppressions, so that the account's run reports as root's would.
    "ASAN_OPTIONS",
    "UBSAN_OPTIONS",
    "TSAN_OPTIONS",
    "LSAN_OPTIONS",
#endif
};

std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool Kept(std::string_view name) {
  return name.starts_with("LC_") || std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept);
}

}  // namespace

void SetVariable(std::vector<std::string>* env, std::string_view name, std::string_view value) {
  std::erase_if(*env, [name](const std::string& entry) { return NameOf(entry) == name; });
  env->push_back(std::string(name) + "=" + std::string(value));
}

std::vector<std::string> LoginEnvironment(const char* const* inherited, const Account& account,
                                          const std::vector<std::string>& marks) {
  std::vector<std::string> env;
  for (const char* const* entry = inherited; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.find('=') != std::string_view::npos && Kept(NameOf(text))) env.emplace_back(text);
  }
  SetVariable(&env, "PATH", kSystemSearchPath);
  SetVariable(&env, "HOME", account.home);
  SetVariable(&env, "USER", account.name);
  SetVariable(&env, "LOGNAME", account.name);
  SetVariable(&env, "SHELL", account.shell);
  for (const std::string& mark : marks) SetVariable(&env, NameOf(mark), mark.substr(NameOf(mark).size() + 1));
  return env;
}

}  // namespace platform
