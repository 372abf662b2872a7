// The two completion steps both run modes take after a successful install.
#pragma once

namespace wrapper {

// Hands the user over to the store: the configured pseudo-protocol when there is one, else the
// app's adapt-app URL when an app is to be installed, else the store's window. Failures are logged;
// the outcome and the text sent are reported either way.
void LaunchProtocol();

// The product's desktop and Start-menu links as the install options ask: the desktop link only
// once (its mark), or never again once the user turned it off.
void CreateInstallShortcuts();

}  // namespace wrapper
