#pragma once
// The live-capture state as the command table takes it. Idle with no targets until the live-capture
// subsystem gives it its content.

namespace pathlyra::app {

struct LiveStreamState {};

}  // namespace pathlyra::app
