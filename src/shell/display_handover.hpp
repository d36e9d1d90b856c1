#pragma once
// The display the window opened, told to the processes the web view starts.

namespace pathlyra::shell {

// The web view draws the page in processes of its own, which open the display their environment names.
// A display given by --display is written there (DISPLAY, or WAYLAND_DISPLAY), so they open the window's.
// Call once the toolkit opened its display and before any other thread starts: it changes the environment.
void hand_display_to_web_processes();

}  // namespace pathlyra::shell
