#pragma once
// Who this process is.

namespace pathlyra::platform {

int current_process_id() noexcept;
// The effective user is the superuser.
bool running_as_root() noexcept;

}  // namespace pathlyra::platform
