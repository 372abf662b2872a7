#include "src/impl/com_call_scope.h"

#include "platform/shell/com.h"

namespace impl {

namespace com = platform::com;

ComCallScope::ComCallScope() {
  const com::HResult hr = com::Initialize(com::Apartment::kMultithreaded);
  entered_ = com::Succeeded(hr);
  // A thread that already lives in a single-threaded apartment can still use in-process objects.
  usable_ = entered_ || hr == com::kChangedMode;
}

ComCallScope::~ComCallScope() {
  if (entered_) com::Uninitialize();
}

}  // namespace impl
