// What the process's libcurl handles share for TLS: the machine's trusted certificates, read once
// (TrustedCertificateStore), and the TLS sessions, so that a handle's connection to a host that
// another handle has met resumes a session instead of a full handshake.
#pragma once

#include <curl/curl.h>

namespace platform {

// Sets the handle to verify peers and host names against the machine's trusted certificates as they
// are now (never libcurl's built-in bundle or folder), and to share TLS sessions with the process's
// other handles made under the same certificates: a change of the certificates starts a new session
// cache, so no session outlives the trust it was verified under (TLS 1.2 hosts resume by ticket too).
// The certificates are read at the first TLS connection of a handle, so plain HTTP costs nothing of
// them; a connection that finds no store is refused. CURLE_OK, or the code of the option libcurl refused: a handle whose set-up failed
// still verifies its peers, but must not be used, as what it trusts is not the machine's.
CURLcode UseSharedTls(CURL* handle);

}  // namespace platform
