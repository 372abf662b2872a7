// Cancelling an install: the product's uninstaller, started from the Application folder, takes away
// what the install left.
#pragma once

namespace tool {

// Starts "Uninstall.exe" of the Application folder with --cancel-install "1" --force-uninstall "1"
// and does not wait for it. Without that program it only logs.
void Uninstall();

}  // namespace tool
