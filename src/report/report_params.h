// The machine and product parameters that every event of the installer carries: fixed ones,
// computed once at start-up, and getters, which the analytics client calls for each event so that
// their values are those of the moment.
#pragma once

#include <cstdint>
#include <string>

#include "report_sdk/report/signet_client.h"

namespace param {

// architecture, biz_id, the processor, memory and system facts, session_id, install_source, the
// power facts, the OpenGL check result, image_type and the four device ids.
void InitFixedParams(report_sdk::SignetParams& params);

// The component versions, client type, virtualization states, channel, screen, memory, graphics,
// image disk, processor instructions, security software, identity, engine values and Wi-Fi.
void InitVolatileParams(report_sdk::SignetParamGetters& getters);

// v36 (the identity library's id, kept once it is not empty), guid, and the empty zuno40, zuno32.
void InitVorlaZunoGuid(report_sdk::SignetParamGetters& getters);

// The stored device id of kind 1 to 4, deciphered under the machine GUID; empty when either is
// missing.
std::string GetOaid(int32_t kind);

// The screen's logical pixels per inch over 96, "1.25" (the engine's stored "CurrentDpi" first);
// "0.00" without a screen.
std::string DpiText();
// The screen's diagonal in inches, "23.8"; "-1" without a screen.
std::string ScreenInchText();
// "<width>x<height>" of the primary screen in pixels; "0x0" without one.
std::string ResolutionText();
// AVX + 10 AVX2 + 100 AES + 1000 MOVBE, from the processor's feature bits.
uint32_t CpuSpecialInstructions();

}  // namespace param
