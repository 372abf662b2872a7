// The environment a run gets that root starts: nothing of root's own that a program could be led
// by, as a login gives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/machine_account.h"

namespace platform {

// The search path of every program started with root's rights and of every run root starts as
// another account: the system's own folders, which no other account can change.
constexpr const char* kSystemSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The environment the account's run starts with: from `inherited` ("NAME=value" entries, as
// `environ` holds them), only the terminal's type, the language, the time zone, the display and the
// programs' own settings; PATH fixed; HOME, USER, LOGNAME and SHELL from the account's entry; then
// `marks` ("NAME=value"), which replace whatever else had their names.
std::vector<std::string> LoginEnvironment(const char* const* inherited, const Account& account,
                                          const std::vector<std::string>& marks);

// Gives `name` the value `value` in `env`, in place of any it had.
void SetVariable(std::vector<std::string>* env, std::string_view name, std::string_view value);

}  // namespace platform
