// The toast that tells the user, at the start of a run, that the product is being downloaded. The
// toast kit sits above the install task, so start-up plugs it in here.
#pragma once

#include <functional>

#include "platform/core/wide_text.h"

namespace impl {

using ToastShower = std::function<void(const platform::WString& first_line, const platform::WString& second_line)>;

// Replaces the shower (an empty one shows nothing). Set it before the install thread starts.
void SetToastShower(ToastShower shower);

// Shows the start toast through the shower.
void ShowStartToast();

}  // namespace impl
