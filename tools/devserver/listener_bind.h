// Binding a listener of the stand-in to loopback.
#pragma once

#include <httplib.h>

namespace devserver {

// Binds `server` to `port` on loopback, or to a free port when `port` is 0, ready to take a whole
// download's connections at once. The port bound, or -1.
int BindListener(httplib::Server& server, int port);

}  // namespace devserver
