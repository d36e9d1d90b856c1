// The program's entry: the GTK window with the embedded interface over the core's commands and events.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "app/command_bindings.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/states.hpp"
#include "core/event_bus.hpp"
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

    EventBus events;
    app::StateRegistry states;
    states.add(std::make_shared<app::AiSecretsState>());
    states.add(std::make_shared<app::SpeedTestState>());
    states.add(std::make_shared<app::LatencyTestState>());
    states.add(std::make_shared<app::RouteTraceState>());
    states.add(std::make_shared<app::RouteProbeState>());
    app::CommandTable table;
    app::bind_all_commands(table);
    app::Dispatcher dispatcher(table, app::AppHandle(events, states));

    auto selftest = shell::selftest_folder();
    shell::WebWindowOptions options{user_dir(g_get_user_data_dir()), user_dir(g_get_user_cache_dir()), {}};
    if (selftest) options.extra_scripts.push_back(shell::selftest_page_flag());
    shell::WebWindow window(shell::WindowRecord{}, options);
    shell::WebWindow::Invoker invoker = [&dispatcher](std::string_view name, app::InvokeArguments arguments,
                                                      app::Responder respond) {
        dispatcher.invoke(name, std::move(arguments), std::move(respond));
    };
    if (selftest) {
        invoker = shell::with_selftest_commands(std::move(invoker), events);
        shell::arm_selftest(window, *selftest);
    }
    window.connect(std::move(invoker), events);
    g_signal_connect(window.gtk_window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    window.load_interface();
    gtk_widget_show_all(GTK_WIDGET(window.gtk_window()));
    shell::set_window_icon(window.gtk_window(), shell::window_icon_pixels());
    gtk_main();
    return 0;
}
