// The two completion steps both run modes take after a successful install.
#pragma once

// Hands the user over to the store: the configured pseudo-protocol when there is one, else the
// app's adapt-app URL when an app is to be installed, else the store's window. Failures are logged;
// the outcome and the text sent are reported either way.
void LaunchProtocol();

// The product's desktop and start-menu links. A seam until the install stage builds the links:
// it only logs.
void CreateInstallShortcuts();
