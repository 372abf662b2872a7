// The product's entries in Explorer's context menus.
#pragma once

namespace impl {

// Registers them for the running Windows: the Windows 11 menu program (build 22000 and later), the
// classic extension through regsvr32 (6.4 and 10 and later), and the assistant's extension when it is
// installed. False when one of the first two did not start or did not exit with 0; the assistant's
// outcome does not count.
bool RegisterContextMenus();

}  // namespace impl
