#pragma once
// The live-capture state, registered by the live subsystem. Idle with no targets until the live-capture
// subsystem gives it its content.

namespace pathlyra::live {

struct LiveStreamState {};

}  // namespace pathlyra::live
