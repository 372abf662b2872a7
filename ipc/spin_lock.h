// The back-off step of every retry loop, and the spin lock over a 32-bit word in shared memory.
#pragma once

#include <cstdint>

namespace ipc {

// k below 4: spin at once; 4 to 15: one processor pause; 16 to 31: give up the time slice; from 32
// on: sleep 1 ms (k stays 32). Callers count k from 0 for each retry loop.
void YieldStep(uint32_t& k);

// A lock word: 0 free, else the id of the process that holds it. A process that dies holding it
// would stop every other one for good, so a waiter that has reached the sleeping steps takes the
// lock over once the holder's process is gone.
class SpinLock {
 public:
  explicit SpinLock(uint32_t* word) : word_(word) {}
  void lock();
  void unlock();

 private:
  uint32_t* word_;
};

}  // namespace ipc
