// The part of COM's threading model that callers observe: each thread's apartment with its
// initialisation count, and the once-per-process security set-up.
#pragma once

#include <cstdint>

namespace platform::com {

using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFalse = 1;                                         // S_FALSE: already initialised
constexpr HResult kChangedMode = static_cast<HResult>(0x80010106);    // RPC_E_CHANGED_MODE
constexpr HResult kTooLate = static_cast<HResult>(0x80010119);        // RPC_E_TOO_LATE
constexpr HResult kNotInitialized = static_cast<HResult>(0x800401F0); // CO_E_NOTINITIALIZED
constexpr HResult kFail = static_cast<HResult>(0x80004005);           // E_FAIL

inline bool Succeeded(HResult hr) { return hr >= 0; }

enum class Apartment { kNone, kSingleThreaded, kMultithreaded };

// CoInitializeEx: the first call on a thread enters the apartment (kOk); a call for the same apartment
// counts once more (kFalse); a call for the other one fails with kChangedMode and counts nothing.
HResult Initialize(Apartment apartment);
// CoUninitialize: one count less; the thread leaves its apartment at zero. Without a count it does
// nothing.
void Uninitialize();
// The calling thread's apartment.
Apartment CurrentApartment();

// CoInitializeSecurity: once per process, from a thread inside an apartment; later calls get
// kTooLate, a thread outside any apartment kNotInitialized.
HResult InitializeSecurity();

// Forgets the process's security set-up, so that a test can start over.
void ResetSecurityForTesting();

}  // namespace platform::com
