#pragma once
// Calls the page may make of the window itself (not of the core): the save dialog, the native message and
// confirmation boxes and the URL opener. Only the names on the allow-list run; every other name is refused.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace pathlyra::shell {

inline constexpr std::string_view not_allowed_text = "not allowed";

// The answer's JSON text, or an error text. Called exactly once, on the main thread.
using ShellReply = std::function<void(Result<std::string>)>;
using ShellCall = std::function<void(const json::Json& args, ShellReply reply)>;

class ShellCalls {
  public:
    // The window is the parent of every dialog; the configuration says which dialogs and links are allowed.
    ShellCalls(GtkWindow* parent, const app::AppConfiguration& config);

    // Adds a call to the allow-list (the start-up check adds its report this way).
    void allow(std::string name, ShellCall call);

    void handle(std::string_view name, const json::Json& args, ShellReply reply) const;

    // Dialogs are answered by the program itself after they are shown (the window check only); a save
    // dialog then answers its file name inside `save_folder` when one is given.
    void answer_dialogs_automatically(bool on, std::string save_folder = {}) {
        auto_answer_ = on;
        auto_save_folder_ = std::move(save_folder);
    }

  private:
    void message_dialog(const json::Json& args, bool confirm, ShellReply reply) const;
    void save_dialog(const json::Json& args, ShellReply reply) const;
    void open_url(const json::Json& args, ShellReply reply) const;

    GtkWindow* parent_;
    const app::AppConfiguration& config_;
    bool auto_answer_ = false;
    std::string auto_save_folder_;
    std::map<std::string, ShellCall, std::less<>> calls_;
};

}  // namespace pathlyra::shell
