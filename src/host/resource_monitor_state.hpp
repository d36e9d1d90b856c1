#pragma once
// The resource monitor's state, registered by the host subsystem. Idle until the resource monitor gives it its
// content.

namespace pathlyra::host {

struct ResourceMonitorState {};

}  // namespace pathlyra::host
