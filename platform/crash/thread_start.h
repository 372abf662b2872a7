// Threads of the system. Every thread the system starts runs with a stack of its own for signal
// handlers, so that the crash handler still runs when a thread crashes on an exhausted stack:
//
//   worker_ = platform::StartThread([this] { Run(); });
//   auto done = std::async(std::launch::async, platform::OnSignalStack([] { return Work(); }));
#pragma once

#include <thread>
#include <utility>

namespace platform {

// Gives the calling thread a signal stack for as long as the scope lives, unless it has one.
class SignalStackScope {
 public:
  SignalStackScope();
  ~SignalStackScope();
  SignalStackScope(const SignalStackScope&) = delete;
  SignalStackScope& operator=(const SignalStackScope&) = delete;

 private:
  void* mapping_ = nullptr;  // null when the thread had a signal stack already
};

// Gives the calling thread a signal stack for the rest of its life (the main thread).
void KeepSignalStack();

// `body` wrapped to run with a signal stack, for thread starters other than StartThread.
template <typename Body>
auto OnSignalStack(Body body) {
  return [body = std::move(body)]() mutable {
    SignalStackScope stack;
    return body();
  };
}

template <typename Body>
std::thread StartThread(Body body) {
  return std::thread(OnSignalStack(std::move(body)));
}

}  // namespace platform
