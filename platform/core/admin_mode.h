// The machine's administrator (the admin tool) is stopped by neither elevation nor deny rules.
#pragma once

namespace platform {

void SetAdministratorMode(bool on);
bool IsAdministratorMode();

}  // namespace platform
