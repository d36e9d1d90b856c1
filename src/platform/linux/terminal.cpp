#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

namespace pathlyra::platform {
namespace {

// Puts the terminal's echo back however the read ends.
class EchoOff {
  public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

bool input_is_terminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

Result<std::string> read_secret_line(std::string_view prompt) {
    bool terminal = input_is_terminal();
    if (terminal) {
        std::fwrite(prompt.data(), 1, prompt.size(), stderr);
        std::fflush(stderr);
    }
    std::string line;
    // Room for any typed password, so that growing leaves no copies behind in freed memory.
    line.reserve(1024);
    {
        std::optional<EchoOff> quiet;
        if (terminal) quiet.emplace();
        char c = 0;
        while (true) {
            ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                return fail("cannot read standard input: " +
                            std::error_code(errno, std::generic_category()).message());
            if (got == 0 || c == '\n') break;
            line += c;
        }
    }
    // The typed Enter was not echoed either.
    if (terminal) std::fputs("\n", stderr);
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

}  // namespace pathlyra::platform
