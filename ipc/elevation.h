#pragma once

namespace ipc {

// Whether this process runs elevated, asked once and kept: it decides the namespace of the
// process's own objects (its receiving channel, its inited mutex, its response channels).
bool ProcessElevated();

}  // namespace ipc
