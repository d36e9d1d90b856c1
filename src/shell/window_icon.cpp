/*
 * Paints a 128 by 128 RGBA icon pixel by pixel in a constant expression and hands it to a GTK
 * window as a pixbuf. The finished array has static storage, and the pixbuf reads it in place, so
 * nothing is drawn or copied at run time.
 */
#include "shell/window_icon.hpp"

namespace pathlyra::shell {
namespace {

// A blue rounded tile with two white route nodes joined by a path; drawn at compile time.
constexpr IconPixels draw_icon() {
    IconPixels pixels{};
    constexpr int radius = 26;
    // Clamps the point to 26..101 on both axes and measures from there, so only the corners are
    // rounded: (0, 64) is 26 from (26, 64) and inside, (0, 0) is about 36.8 from (26, 26) and
    // outside.
    auto inside_tile = [](int x, int y) {
        int cx = x < radius ? radius : (x > icon_side - 1 - radius ? icon_side - 1 - radius : x);
        int cy = y < radius ? radius : (y > icon_side - 1 - radius ? icon_side - 1 - radius : y);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
    auto within = [](int x, int y, int cx, int cy, int r) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
    };
    for (int y = 0; y < icon_side; ++y) {
        for (int x = 0; x < icon_side; ++x) {
            std::uint8_t* p = &pixels[(std::size_t(y) * icon_side + x) * 4];
            if (!inside_tile(x, y)) continue;  // transparent corners
            bool node = within(x, y, 36, 92, 14) || within(x, y, 92, 36, 14);
            bool hole = within(x, y, 36, 92, 6) || within(x, y, 92, 36, 6);
            // Equals x + y - 128, so it is 0 on the line through both node centres, as at (64,
            // 64).
            int d = (x - 36) - (92 - y);  // distance along the anti-diagonal between the nodes
            bool path = d >= -6 && d <= 6 && x >= 36 && x <= 92;
            bool white = (node || path) && !hole;
            p[0] = white ? 255 : 0x25;
            p[1] = white ? 255 : 0x63;
            p[2] = white ? 255 : 0xEB;
            p[3] = 255;
        }
    }
    return pixels;
}

constexpr IconPixels icon_pixels = draw_icon();

}  // namespace

const IconPixels& window_icon_pixels() {
    return icon_pixels;
}

void set_window_icon(GtkWindow* window, const IconPixels& pixels) {
    if (!window) return;
    // The pixbuf borrows the pixels and has no destroy callback, so the array must outlive every
    // user of the icon.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon_side,
                                                 icon_side, icon_side * 4, nullptr, nullptr);
    if (!pixbuf) return;
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

}  // namespace pathlyra::shell
