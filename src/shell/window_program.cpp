#include "shell/window_program.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <utility>

#include "app/startup.hpp"
#include "core/log.hpp"
#include "shell/display_handover.hpp"
#include "shell/window_icon.hpp"

namespace pathlyra::shell {
namespace {

std::string user_dir(const char* base) {
    return std::string(base) + "/pathlyra";
}

constexpr const char* kStartFailedTitle = "Pathlyra 无法启动";
constexpr const char* kStartFailedButton = "关闭";

// A desktop launch has no terminal: a failed start is shown to the staff member as well as written out,
// in place of the window that will not serve anything.
void show_start_failure(GtkWindow* window, const std::string& text) {
    if (window) gtk_widget_hide(GTK_WIDGET(window));
    // The button is labelled here: the toolkit's own label follows the system's language, not the staff's.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                               "%s", text.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), kStartFailedButton, GTK_RESPONSE_CLOSE);
    gtk_window_set_title(GTK_WINDOW(dialog), kStartFailedTitle);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

struct Ending {
    app::AppCore* core;
    GtkWidget* window;
};

// SIGTERM and SIGINT end the program as closing the window does: the runs are stopped at once (their
// helpers and children with them), and the core's shutdown after the loop joins what is left.
gboolean on_end_signal(gpointer data) {
    auto* ending = static_cast<Ending*>(data);
    ending->core->stop_runs();
    if (ending->window) gtk_widget_destroy(std::exchange(ending->window, nullptr));
    return G_SOURCE_CONTINUE;
}

void on_window_closing(GtkWidget*, gpointer data) {
    auto* ending = static_cast<Ending*>(data);
    ending->core->stop_runs();
    ending->window = nullptr;
    gtk_main_quit();
}

}  // namespace

void take_toolkit_options(int& argc, char**& argv) {
    // Parsing alone; a refusal of the toolkit's (a setuid start) is told when the display is opened.
    (void)gtk_parse_args(&argc, &argv);
}

int run_window_program(int argc, char** argv, const WindowProgramHooks& hooks) {
    // The core starts before the display is needed, so that a start it refuses is told without one too.
    bool display = gtk_init_check(&argc, &argv);
    if (display) hand_display_to_web_processes();
    app::StartOptions start;
    start.log_folder = log::default_log_folder();
    start.extra_commands = hooks.extra_commands;
    start.tool_folder = hooks.tool_folder;
    auto core = app::AppCore::start(start);
    if (!core) {
        app::StartFailureDialog dialog;
        if (display) dialog = [](const std::string& cause) { show_start_failure(nullptr, cause); };
        return app::report_start_failure(core.error(), dialog);
    }
    if (!display) {
        // The display the toolkit was given, by --display or by the environment, as the toolkit names it.
        const char* name = gdk_get_display_arg_name();
        if (!name) name = g_getenv("DISPLAY");
        std::fprintf(stderr, "pathlyra: running the application failed: cannot open the display%s%s\n",
                     name && *name ? " " : "", name ? name : "");
        return 1;
    }

    WebWindowOptions options{user_dir(g_get_user_data_dir()), user_dir(g_get_user_cache_dir()),
                             hooks.extra_scripts};
    WebWindow window((*core)->configuration(), options);
    const auto& dispatcher = (*core)->dispatcher();
    WebWindow::Invoker invoker = [&dispatcher](std::string_view name, WebWindow::Arguments arguments,
                                               WebWindow::Responder respond) {
        dispatcher.invoke(name, std::move(arguments), std::move(respond));
    };
    if (hooks.prepare) hooks.prepare(window);
    window.connect(std::move(invoker), (*core)->events());
    Ending ending{core->get(), GTK_WIDGET(window.gtk_window())};
    g_signal_connect(window.gtk_window(), "destroy", G_CALLBACK(on_window_closing), &ending);
    guint term = g_unix_signal_add(SIGTERM, on_end_signal, &ending);
    guint interrupt = g_unix_signal_add(SIGINT, on_end_signal, &ending);
    window.load_interface();
    gtk_widget_show_all(GTK_WIDGET(window.gtk_window()));

    // The set-up hook runs before the loop, so no command can be served before it has returned.
    auto ready = (*core)->setup([&window] { set_window_icon(window.gtk_window(), window_icon_pixels()); });
    if (!ready) {
        g_source_remove(term);
        g_source_remove(interrupt);
        GtkWindow* shown = window.gtk_window();
        return app::report_start_failure(
            ready.error(), [shown](const std::string& cause) { show_start_failure(shown, cause); });
    }
    gtk_main();
    g_source_remove(term);
    g_source_remove(interrupt);
    return 0;
}

}  // namespace pathlyra::shell
