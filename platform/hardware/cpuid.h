// The processor's CPUID answers: the real instruction on x86-64, leaf by leaf overridable from
// machine.json so that a test can describe any processor (or a hypervisor) on any host.
#pragma once

#include <cstdint>

namespace platform {

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// machine.json "cpuid": {"0x1": [eax, ebx, ecx, edx], "0x4:1": [...], "*": [...]}. A key is a leaf,
// optionally ":subleaf" (without it the entry answers every subleaf); "*" answers every leaf that is
// not listed, so {"*": [0, 0, 0, 0]} is a processor with no leaves at all. A register is a number, a
// "0x..." hexadecimal text, or a text of up to four characters taken as its little-endian bytes
// ("Genu"). Leaves that are not described come from the host; off x86-64 they are zero.
CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf = 0);

// The host processor's own answer, whatever machine.json says.
CpuidRegisters HostCpuid(uint32_t leaf, uint32_t subleaf = 0);

}  // namespace platform
