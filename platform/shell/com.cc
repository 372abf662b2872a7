/*
 * Keeps each thread's apartment and initialisation count in thread-local state, and the process's
 * security set-up in one atomic flag.
 */
#include "platform/shell/com.h"

#include <atomic>

namespace platform::com {
namespace {

struct ThreadApartment {
  Apartment apartment = Apartment::kNone;
  unsigned count = 0;
};

thread_local ThreadApartment t_apartment;
std::atomic<bool> g_security_initialized{false};

}  // namespace

HResult Initialize(Apartment apartment) {
  if (apartment == Apartment::kNone) return kFail;
  if (t_apartment.count == 0) {
    t_apartment = {apartment, 1};
    return kOk;
  }
  // A call for the other apartment counts nothing, so it must not be matched by an Uninitialize.
  if (t_apartment.apartment != apartment) return kChangedMode;
  ++t_apartment.count;
  return kFalse;
}

void Uninitialize() {
  if (t_apartment.count == 0) return;
  if (--t_apartment.count == 0) t_apartment.apartment = Apartment::kNone;
}

Apartment CurrentApartment() { return t_apartment.apartment; }

HResult InitializeSecurity() {
  if (t_apartment.count == 0) return kNotInitialized;
  bool expected = false;
  // The compare-exchange lets exactly one caller in the process win, even when several threads
  // call at once.
  return g_security_initialized.compare_exchange_strong(expected, true) ? kOk : kTooLate;
}

void ResetSecurityForTesting() { g_security_initialized = false; }

}  // namespace platform::com
