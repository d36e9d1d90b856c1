#pragma once
// The resource monitor's state as the command table takes it. Idle until the resource monitor gives it its
// content.

namespace pathlyra::app {

struct ResourceMonitorState {};

}  // namespace pathlyra::app
