// What a program's process was started with beyond its command line and environment, as the
// program stand-in records it: its umask, scheduling and I/O priority, OOM adjustment,
// capabilities and securebits, limits, the keys its session keyring holds and the signals it ignores.
#pragma once

#include <nlohmann/json.hpp>

namespace program_standin {

// {"umask": 18, "nice": 0, "policy": 0, "io_class": 0, "oom_score_adj": 0,
//  "capabilities": {"CapInh": "0000000000000000", "CapPrm": ..., "CapEff": ..., "CapAmb": ...},
//  "securebits": 0, "limits": {"nofile": [1024, 4096], "rtprio": [0, 0], ...},
//  "session_keys": ["user;0;0;3f010000;a key"], "ignored_signals": [1, 17]}. A part that cannot be
//  read is left out.
nlohmann::json ProcessState();

}  // namespace program_standin
