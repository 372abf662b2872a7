#include "base/clipboard_scope.h"

#include "platform/shell/clipboard.h"

namespace base::clipboard {

ClipboardScope::~ClipboardScope() {
  // Opened by this process, so closing it cannot fail.
  if (opened) static_cast<void>(platform::CloseClipboard());
  if (memory) platform::GlobalFree(memory);
}

}  // namespace base::clipboard
