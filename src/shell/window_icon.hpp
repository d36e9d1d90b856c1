#pragma once
// The window's 128 by 128 icon: straight (not premultiplied) RGBA, rows from the top, compiled in.
#include <gtk/gtk.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace pathlyra::shell {

inline constexpr int icon_side = 128;
using IconPixels = std::array<std::uint8_t, std::size_t{icon_side} * icon_side * 4>;

const IconPixels& window_icon_pixels();

// Sets the icon; a failure is dropped without a message, the start goes on.
void set_window_icon(GtkWindow* window, const IconPixels& pixels);

}  // namespace pathlyra::shell
