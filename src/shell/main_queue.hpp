#pragma once
// Work handed to the GTK main thread from any thread, run in the order it was posted. WebKit objects may
// only be touched on that thread; command answers and events come from the task pool.
#include <functional>

namespace pathlyra::shell {

void post_to_main(std::function<void()> work);

}  // namespace pathlyra::shell
