// Kept apart from the window's code: the X11 headers define names (Status, None, Bool) as macros.
#include "shell/display_handover.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace pathlyra::shell {

void hand_display_to_web_processes() {
    GdkDisplay* opened = gdk_display_get_default();
    if (!gdk_get_display_arg_name() || !opened) return;
    if (GDK_IS_X11_DISPLAY(opened))
        g_setenv("DISPLAY", gdk_display_get_name(opened), TRUE);
    else if (GDK_IS_WAYLAND_DISPLAY(opened))
        g_setenv("WAYLAND_DISPLAY", gdk_display_get_name(opened), TRUE);
}

}  // namespace pathlyra::shell
