/*
 * Adds two calls to the window, one that tells the page what to run and one that takes its
 * results. A report starts a chain on the main loop: the window's own data is gathered, a snapshot
 * is taken, the window is shrunk, then the report is written and the window destroyed. One heap
 * record passes from step to step as the callbacks' data pointer, and the last step frees it.
 */
#include "shell/selftest.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace pathlyra::shell {
namespace {

// The width and height are those from before the shrink request, kept for comparison; polls counts
// the readings that showed no change.
struct Check {
    WebWindow* window;
    std::string folder;
    json::Json report;
    int width = 0, height = 0, polls = 0;
};

void finish(std::unique_ptr<Check> check) {
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the line on standard output names it.
    std::ofstream(check->folder + "/report.json") << json::dump_pretty(check->report) << '\n';
    std::printf("pathlyra: start-up check written to %s/report.json\n", check->folder.c_str());
    std::fflush(stdout);
    gtk_widget_destroy(GTK_WIDGET(check->window->gtk_window()));
}

// The minimum size is seen by asking for less and reading what the window became; the X server answers in
// its own time, so the size is polled until it changes (or five seconds pass).
void check_minimum_size(std::unique_ptr<Check> check) {
    gtk_window_get_size(check->window->gtk_window(), &check->width, &check->height);
    gtk_window_resize(check->window->gtk_window(), 640, 400);
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            // Only borrowed while the polling goes on; the last tick takes ownership back and
            // passes it to finish.
            auto* check = static_cast<Check*>(data);
            int width = 0, height = 0;
            gtk_window_get_size(check->window->gtk_window(), &width, &height);
            bool changed = width != check->width || height != check->height;
            // At 100 ms a tick, the 50th unchanged reading ends the polling, and the report then
            // shows the old size as shrunkTo.
            if (!changed && ++check->polls < 50) return G_SOURCE_CONTINUE;
            check->report["shrunkTo"] = {{"width", width}, {"height", height}};
            finish(std::unique_ptr<Check>(check));
            return G_SOURCE_REMOVE;
        },
        check.release());
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Check> check(static_cast<Check*>(data));
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (surface) {
        std::string path = check->folder + "/window.png";
        check->report["screenshot"] =
            cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(surface);
    } else {
        // A failed snapshot does not stop the check: the reason stands where the boolean would be.
        check->report["screenshot"] = error ? error->message : "no snapshot";
        g_clear_error(&error);
    }
    check_minimum_size(std::move(check));
}

void on_report(WebWindow& window, const std::string& folder, const json::Json& args, ShellReply reply) {
    auto check = std::make_unique<Check>(&window, folder, json::Json::object());
    GtkWindow* gtk = window.gtk_window();
    int width = 0, height = 0;
    gtk_window_get_size(gtk, &width, &height);
    // The label is read back from the window's role, where the window's constructor put it.
    check->report["label"] = std::string(gtk_window_get_role(gtk) ? gtk_window_get_role(gtk) : "");
    check->report["title"] = std::string(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : "");
    check->report["size"] = {{"width", width}, {"height", height}};
    GdkPixbuf* icon = gtk_window_get_icon(gtk);
    check->report["icon"] =
        icon ? json::Json{{"width", gdk_pixbuf_get_width(icon)}, {"height", gdk_pixbuf_get_height(icon)}}
             : json::Json();
    check->report["page"] = args.is_object() && args.contains("report") ? args["report"] : json::Json();
    // The page is answered before the remaining steps, because they end by destroying the window.
    reply(std::string("null"));
    webkit_web_view_get_snapshot(window.web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, check.release());
}

}  // namespace

void arm_selftest(WebWindow& window, std::string folder, std::string check, json::Json hold) {
    window.shell_calls().answer_dialogs_automatically(true, check == "report" ? folder : std::string());
    // The plan is captured by value, since the page asks for it after this function has returned.
    window.shell_calls().allow("selftest_plan", [check, hold](const json::Json&, ShellReply reply) {
        reply(json::dump(json::Json{{"check", check}, {"hold", hold}}));
    });
    window.shell_calls().allow("selftest_report",
                               [&window, folder](const json::Json& args, ShellReply reply) {
                                   on_report(window, folder, args, std::move(reply));
                               });
}

}  // namespace pathlyra::shell
