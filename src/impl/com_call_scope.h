// COM for the length of one call on the calling thread: the multithreaded apartment entered, an
// apartment of the other kind tolerated, and left again only when this scope entered it.
#pragma once

namespace impl {

class ComCallScope {
 public:
  ComCallScope();
  ~ComCallScope();
  ComCallScope(const ComCallScope&) = delete;
  ComCallScope& operator=(const ComCallScope&) = delete;

  // False when COM cannot be had on this thread: the call should do nothing.
  bool usable() const { return usable_; }

 private:
  bool usable_ = false;
  bool entered_ = false;
};

}  // namespace impl
