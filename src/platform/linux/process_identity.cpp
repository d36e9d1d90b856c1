/*
 * Reports the calling process's ID and whether its effective, not real, user is root.
 */
#include "platform/process_identity.hpp"

#include <unistd.h>

namespace pathlyra::platform {

int current_process_id() noexcept {
    return static_cast<int>(::getpid());
}

bool running_as_root() noexcept {
    return ::geteuid() == 0;
}

}  // namespace pathlyra::platform
