// The analytics client's send queue.
#pragma once

class TransportMgr {
 public:
  // The process's queue, made on first use.
  static TransportMgr& Instance();

  // Waits for queued events up to the configured stop wait, then stops the worker and the upload
  // pool. The analytics client is not built yet: this only logs.
  void Stop();

 private:
  TransportMgr() = default;
};
