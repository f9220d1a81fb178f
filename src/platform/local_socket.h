#pragma once

// Unix-domain stream sockets: the service's listening socket, the peer
// credentials that decide who may talk to it, and a plain connect for clients.

#include <sys/types.h>

#include <optional>
#include <string>

namespace Platform {

// A non-blocking, close-on-exec listening socket at `path`, which any local
// account may connect to (who is then admitted is the server's decision). A
// socket left at the path by an earlier run is replaced; any other kind of
// file there is not. -1 with errno on failure; the path's folder must exist.
int ListenOnLocalSocket(const std::string& path);

// The user id of the process at the other end of a connected socket, or
// nothing when the kernel cannot tell.
std::optional<uid_t> PeerUserId(int fd);

// A blocking, close-on-exec connection to `path`; -1 with errno on failure.
int ConnectToLocalSocket(const std::string& path);

}  // namespace Platform
