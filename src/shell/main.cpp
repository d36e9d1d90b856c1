// The program's entry: the core's start-up, then the window with the embedded interface over its commands
// and events; the process ends when the window is closed.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "app/startup.hpp"
#include "shell/selftest.hpp"
#include "shell/web_window.hpp"
#include "shell/window_icon.hpp"

namespace {

std::string user_dir(const char* base) {
    return std::string(base) + "/pathlyra";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pathlyra;
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "pathlyra: running the application failed: cannot open the display\n");
        return 1;
    }
    auto core = app::AppCore::start({});
    if (!core) {
        std::fprintf(stderr, "pathlyra: %s\n", core.error().c_str());
        return app::kStartFailedExitCode;
    }

    auto selftest = shell::selftest_folder();
    shell::WebWindowOptions options{user_dir(g_get_user_data_dir()), user_dir(g_get_user_cache_dir()), {}};
    if (selftest) options.extra_scripts.push_back(shell::selftest_page_flag());
    shell::WebWindow window((*core)->configuration(), options);
    const command::Dispatcher& dispatcher = (*core)->dispatcher();
    shell::WebWindow::Invoker invoker = [&dispatcher](std::string_view name, command::InvokeArguments arguments,
                                                      command::Responder respond) {
        dispatcher.invoke(name, std::move(arguments), std::move(respond));
    };
    if (selftest) {
        invoker = shell::with_selftest_commands(std::move(invoker), (*core)->events());
        shell::arm_selftest(window, *selftest);
    }
    window.connect(std::move(invoker), (*core)->events());
    g_signal_connect(window.gtk_window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    window.load_interface();
    gtk_widget_show_all(GTK_WIDGET(window.gtk_window()));

    // The set-up hook runs before the loop, so no command can be served before it has returned.
    auto ready = (*core)->setup(
        [&window] { shell::set_window_icon(window.gtk_window(), shell::window_icon_pixels()); });
    if (!ready) {
        std::fprintf(stderr, "pathlyra: %s\n", ready.error().c_str());
        return app::kStartFailedExitCode;
    }
    gtk_main();
    return 0;
}
