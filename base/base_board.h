// The base board's maker and product, asked of WMI.
#pragma once

#include <optional>
#include <string>

#include "platform/hardware/wmi.h"
#include "platform/core/wide_text.h"

namespace base {

// The property of the first object the query returns. Leaves the calling thread inside a
// single-threaded COM apartment.
std::optional<platform::wmi::Variant> WmiQueryFirstValue(platform::WStringView query, platform::WStringView property);

// Once per process: the board's manufacturer without line feeds, blanks or the word "Manufacturer".
void QueryBaseBoardManufacturer();

// The manufacturer, then "-" and the product of the last board object, when this thread can enter
// the multithreaded apartment and the process's COM security is still to be set up; else the
// manufacturer alone.
std::string GetBaseBoardManufacturer();

// Forgets the once-read manufacturer, so that a test can describe another board.
void ResetBaseBoardForTesting();

}  // namespace base
