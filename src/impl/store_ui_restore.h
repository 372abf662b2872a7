// The store's UI library, put back from the backup the store keeps of it.
#pragma once

namespace impl {

namespace store_ui::support {

// Copies the backup (velmora.bak in the data root) over the library, three tries a second apart;
// when that fails, leaves an empty library (its folder made when missing), since start-up takes the
// file's presence for a fully installed store. False only when no file can be made there.
bool RestoreStoreUiDll();

}  // namespace store_ui::support

}  // namespace impl
