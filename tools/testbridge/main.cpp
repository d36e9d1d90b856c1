// pathlyra-testbridge [--data-dir DIR] [--config FILE] [--tool-dir DIR] [--test-commands]
// Prints one line "pathlyra-testbridge listening http://127.0.0.1:PORT/?token=TOKEN" and serves until it
// receives SIGTERM or SIGINT, then prints "pathlyra-testbridge ended" once its core has shut down. With
// --test-commands the core also answers test_echo, test_emit, test_wait and test_shift_clock {ms}, which
// moves the core's wall clock by ms milliseconds.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "app/startup.hpp"
#include "app/test_commands.hpp"
#include "bridge_server.hpp"
#include "command/declare.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"

namespace {

// The system's clock moved by what the tests asked, so that a browser test can let a login age without
// waiting for it. Durations stay on the monotonic clock.
class ShiftedClock final : public pathlyra::Clock {
  public:
    std::int64_t now_ms() const override { return pathlyra::system_clock().now_ms() + shift_.load(); }
    std::chrono::steady_clock::time_point steady_now() const override {
        return pathlyra::system_clock().steady_now();
    }
    void shift(std::int64_t ms) { shift_ += ms; }

  private:
    std::atomic<std::int64_t> shift_{0};
};

// Printed once the core has shut down: every run, request and thread of the program is over.
constexpr std::string_view kEndedLine = "pathlyra-testbridge ended";

int usage() {
    std::cerr
        << "usage: pathlyra-testbridge [--data-dir DIR] [--config FILE] [--tool-dir DIR] [--test-commands]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pathlyra;
    ShiftedClock clock;
    app::StartOptions start;
    start.log_folder = log::default_log_folder();
    start.clock = &clock;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--test-commands") {
            start.extra_commands = [&clock](command::Registry& registry) {
                app::install_test_commands(registry);
                command::add(registry, "test_shift_clock", command::Mode::sync,
                             command::arg<std::int64_t>("ms"), [&clock](std::int64_t ms) {
                                 clock.shift(ms);
                                 return Status{};
                             });
            };
        } else if ((arg == "--data-dir" || arg == "--config") && i + 1 < argc) {
            (arg == "--data-dir" ? start.data_dir : start.settings_file) = argv[++i];
        } else if (arg == "--tool-dir" && i + 1 < argc) {
            start.tool_folder = argv[++i];
        } else {
            return usage();
        }
    }

    // Signals are taken by one waiting thread, so the server can be stopped outside a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto core = app::AppCore::start(start);
    if (!core) {
        std::cerr << "pathlyra-testbridge: " << core.error() << "\n";
        return app::kStartFailedExitCode;
    }
    if (auto ready = (*core)->setup(nullptr); !ready) {
        std::cerr << "pathlyra-testbridge: " << ready.error() << "\n";
        return app::kStartFailedExitCode;
    }

    std::string token = testbridge::random_token();
    testbridge::BridgeServer server(**core, token);
    int port = server.bind();
    if (port <= 0) {
        std::cerr << "pathlyra-testbridge: cannot bind 127.0.0.1\n";
        return 1;
    }
    std::thread stopper([&] {
        int received = 0;
        sigwait(&signals, &received);
        // Runs first: a request waiting on one then answers at once, and the server need not wait for it.
        (*core)->stop_runs();
        server.stop();
    });
    stopper.detach();

    std::cout << "pathlyra-testbridge listening http://127.0.0.1:" << port << "/?token=" << token
              << std::endl;
    bool served = server.serve();
    // The program's work ends with its core; what follows is the runtime's own exit (a sanitizer build
    // checks the whole heap for leaks then, seconds on a busy machine), which is not the program's end.
    core->reset();
    std::cout << kEndedLine << std::endl;
    return served ? 0 : 1;
}
