// Whether the processor's virtualization is usable and whether Hyper-V runs, recorded under the
// product key of HKEY_LOCAL_MACHINE ("VtState", "HyperVState", REG_QWORD) for the reports.
#pragma once

#include <cstdint>

namespace param {

// The body of the detached thread that reporting starts once per process.
void VirtualizationProbeThread();
// After a short pause: writes HyperVState and VtState from the processor and the system (not on
// Windows 7, and VtState not for a processor of another vendor than Intel or AMD), then marks the
// graphics facts ready.
void VirtualizationProbe();
// Writes VtState (widened with its sign); true when written.
bool SetVtState(int32_t state);

}  // namespace param
