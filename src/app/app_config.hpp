#pragma once
// The configuration the window runs with: the application's identity, its one window, what the page may
// open, and the deployment's own settings (service addresses, keys, default sites, the operator login)
// read from pathlyra.json beside the executable or from the file PATHLYRA_CONFIG names.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"

namespace pathlyra::app {

inline constexpr std::string_view kProductName = "Pathlyra-客户端";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.norvale.pathlyra";
inline constexpr std::string_view kPackageName = "pathlyra";
inline constexpr std::string_view kPackageDescription = "Pathlyra - AI-Powered Pathlyra Platform";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kSettingsFileName = "pathlyra.json";
inline constexpr std::string_view kSettingsFileVariable = "PATHLYRA_CONFIG";

inline constexpr std::string_view kConfigThreadFailedText = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kConfigBuildFailedText =
    "the generated configuration failed during creation";
inline constexpr std::size_t kConfigThreadStackBytes = 8 * 1024 * 1024;

struct AppIdentity {
    std::string product_name{kProductName};
    std::string version{kVersion};
    std::string identifier{kIdentifier};
    std::string package_name{kPackageName};
    std::string description{kPackageDescription};
};

struct WindowConfig {
    std::string label{kMainWindowLabel};
    std::string url = "index.html";  // relative to the embedded files' origin
    std::string title{kProductName};
    int width = 1440;
    int height = 810;
    int min_width = 1280;
    int min_height = 720;
    bool resizable = true;
};

// The deployment's settings file as read: a JSON object, empty when the default file does not exist.
struct DeploymentSettings {
    std::filesystem::path source;
    bool found = false;
    json::Json values = json::Json::object();

    // The value under a top-level key, or null when absent.
    const json::Json* find(std::string_view key) const;
};

struct AppConfiguration {
    AppIdentity identity;
    WindowConfig window;
    // The page may open links of these schemes outside the window, and only these.
    std::vector<std::string> opener_url_prefixes{"mailto:", "tel:", "http://", "https://"};
    // Dialogs the page may open: the save dialog and the message/yes-no question, not the open dialog.
    std::vector<std::string> dialog_permissions{"save", "message"};
    DeploymentSettings deployment;
    // The history store's folder, or why it could not be found (the store's start-up then fails with it).
    Result<std::filesystem::path> data_dir = std::filesystem::path();
};

struct StartOptions {
    std::optional<std::filesystem::path> settings_file;  // else PATHLYRA_CONFIG, else beside the executable
    std::optional<std::filesystem::path> data_dir;       // else "data" beside the executable
    std::optional<std::filesystem::path> log_folder;     // the log's folder; none: no log is kept
    // The program's folder in the user's configuration (key file, login record); none: the XDG default.
    std::optional<std::filesystem::path> config_folder;
    // The folder of the helper tools; none: the executable's own.
    std::optional<std::filesystem::path> tool_folder;
    // Commands a test program adds after the subsystems' own.
    std::function<void(command::Registry&)> extra_commands;
    // The core's clock, which must outlive it; none: the system's. A test program moves time with it.
    const Clock* clock = nullptr;
};

inline constexpr std::string_view kExePathFailedText = "failed to get exe path: ";
inline constexpr std::string_view kExeParentFailedText = "failed to get exe parent dir";

// The folder of the running executable, read from the link the system keeps for it.
Result<std::filesystem::path> executable_dir(const std::filesystem::path& self_link = "/proc/self/exe");

struct SettingsFileLocation {
    std::filesystem::path path;
    bool named = false;  // by the options or the variable, not the default beside the executable
};
// The settings file the options name, else the one PATHLYRA_CONFIG names, else pathlyra.json beside the
// executable (failing when the executable's folder cannot be found).
Result<SettingsFileLocation> settings_file_location(const StartOptions& options);

// What a staff member reads when the settings file stops the start: which file, where it is wrong, and
// what to do about it.
inline constexpr std::string_view kSettingsFileLead = "设置文件 ";
inline constexpr std::string_view kSettingsUnreadableText = " 无法读取：";
inline constexpr std::string_view kSettingsUnreadableAdvice =
    "。程序无法启动：请确认该文件存在且当前用户可以读取，然后重新启动。";
inline constexpr std::string_view kSettingsUnfitAdvice =
    "。程序无法启动：设置文件须是不大于 1 MiB 的普通文件，请换用这样的文件，然后重新启动。";
inline constexpr std::string_view kSettingsBrokenAdvice =
    "。程序无法启动：请改正该文件（整个文件须是一个 JSON 对象，以 { 开头、以 } 结尾），然后重新启动。";

// Why the settings file could not be taken.
struct SettingsFault {
    enum class Kind { unreadable, unfit, broken };
    Kind kind = Kind::unreadable;
    std::filesystem::path file;
    std::string cause;        // as the system or the reader said it, without a position
    std::string staff_cause;  // the same in the staff's words
    // Where the text is wrong; set for a broken file only.
    std::optional<json::TextPosition> at;

    // "settings file F cannot be read: cause", or "settings file F: cause at line L column C".
    std::string text() const;
    // The same in Chinese, with the line and column and what to do.
    std::string for_staff() const;
};

// Reads the settings file: a file named by the options or the variable must exist; the default one may
// be missing. Only a regular file of at most the settings bound is read (a pipe, a device or a folder is
// refused without waiting on it); one that is not a JSON object is a fault naming the file.
std::expected<DeploymentSettings, SettingsFault> read_deployment_settings(const StartOptions& options);
// read_deployment_settings() with the fault's text.
Result<DeploymentSettings> load_deployment_settings(const StartOptions& options);

// A settings file that cannot be taken fails the build with its text for the staff.
Result<AppConfiguration> build_configuration(const StartOptions& options);

// Runs build on a thread of its own with an 8 MiB stack and waits for it. A failure build answers passes
// unchanged; one it throws is told as the configuration's failure.
Result<AppConfiguration> build_on_large_stack(const std::function<Result<AppConfiguration>()>& build);

// Whether a link may be handed to the system's opener.
bool opener_allows(const AppConfiguration& config, std::string_view url);

}  // namespace pathlyra::app
