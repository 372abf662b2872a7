#include "base/clipboard_scope.h"

#include "platform/shell/clipboard.h"

namespace base::clipboard {

ClipboardScope::~ClipboardScope() {
  if (opened) platform::CloseClipboard();
  if (memory) platform::GlobalFree(memory);
}

}  // namespace base::clipboard
