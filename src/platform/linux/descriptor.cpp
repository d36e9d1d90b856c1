/*
 * Closes owned descriptors, either silently or with the error reported.
 */
#include "platform/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace pathlyra::platform {

void OwnedFd::reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int OwnedFd::close() {
    if (fd < 0) return 0;
    // The descriptor is forgotten before the result is known, so a failed close is not repeated by
    // reset.
    return ::close(std::exchange(fd, -1)) == 0 ? 0 : errno;
}

}  // namespace pathlyra::platform
