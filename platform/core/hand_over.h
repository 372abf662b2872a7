// With root's rights, what this process makes in another account's folder belongs to that account,
// as everything around it does. The machine root is the desktop user's machine, and the programs
// that run there as that user, with the machine's rights, change what the installer made, as they
// could on the machine this one stands in for. In root's folders, and without root's rights,
// nothing changes.
#pragma once

namespace platform {

// `made` (any descriptor of a file or folder this process made or writes in `folder`) goes to the
// owner of `folder`.
void HandToFolderOwner(int folder, int made);
// The same for the folder `name` this process just made in `folder`; nothing when it is no longer
// a folder there.
void HandMadeFolderToOwner(int folder, const char* name);

}  // namespace platform
