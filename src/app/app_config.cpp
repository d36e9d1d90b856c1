#include "app/app_config.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <system_error>

#include "core/text/ascii.hpp"
#include "platform/files.hpp"

namespace pathlyra::app {

const json::Json* DeploymentSettings::find(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
}

Result<std::filesystem::path> executable_dir(const std::filesystem::path& self_link) {
    std::error_code error;
    auto self = std::filesystem::read_symlink(self_link, error);
    if (error) return fail(std::string(kExePathFailedText) + error.message());
    if (!self.has_parent_path() || self.parent_path().empty()) return fail(std::string(kExeParentFailedText));
    return self.parent_path();
}

Result<SettingsFileLocation> settings_file_location(const StartOptions& options) {
    if (options.settings_file) return SettingsFileLocation{*options.settings_file, true};
    if (const char* variable = std::getenv(std::string(kSettingsFileVariable).c_str()); variable && *variable)
        return SettingsFileLocation{variable, true};
    auto folder = executable_dir();
    if (!folder) return fail(folder.error());
    return SettingsFileLocation{*folder / kSettingsFileName, false};
}

std::string SettingsFault::text() const {
    if (!at) return "settings file " + file.string() + " cannot be read: " + cause;
    return "settings file " + file.string() + ": " + cause + " at line " + std::to_string(at->line) +
           " column " + std::to_string(at->column);
}

std::string SettingsFault::for_staff() const {
    std::string text = std::string(kSettingsFileLead) + file.string();
    if (!at)
        return text + std::string(kSettingsUnreadableText) + cause + std::string(kSettingsUnreadableAdvice);
    return text + " 第 " + std::to_string(at->line) + " 行第 " + std::to_string(at->column) + " 列有误：" +
           cause + std::string(kSettingsBrokenAdvice);
}

std::expected<DeploymentSettings, SettingsFault> read_deployment_settings(const StartOptions& options) {
    DeploymentSettings settings;
    auto location = settings_file_location(options);
    // Without the executable's folder there is no default file: the deployment runs on defaults.
    if (!location) return settings;
    settings.source = location->path;
    bool named = location->named;
    auto text = platform::read_whole_file(settings.source);
    if (!text) {
        if (!named && text.error() == std::errc::no_such_file_or_directory) return settings;
        return std::unexpected(SettingsFault{settings.source, text.error().message(), std::nullopt});
    }
    auto parsed = json::parse_located(*text);
    if (!parsed) {
        std::string cause = parsed.error().text;
        if (auto suffix = cause.rfind(" at line "); suffix != std::string::npos) cause.resize(suffix);
        return std::unexpected(SettingsFault{settings.source, std::move(cause), parsed.error().at});
    }
    if (!parsed->is_object()) {
        std::size_t first = text->find_first_not_of(" \t\r\n");
        return std::unexpected(
            SettingsFault{settings.source, "not a JSON object", json::text_position(*text, first + 1)});
    }
    settings.values = std::move(*parsed);
    settings.found = true;
    return settings;
}

Result<DeploymentSettings> load_deployment_settings(const StartOptions& options) {
    auto settings = read_deployment_settings(options);
    if (!settings) return fail(settings.error().text());
    return std::move(*settings);
}

Result<AppConfiguration> build_configuration(const StartOptions& options) {
    AppConfiguration config;
    auto deployment = read_deployment_settings(options);
    if (!deployment) return fail(deployment.error().for_staff());
    config.deployment = std::move(*deployment);
    if (options.data_dir) {
        config.data_dir = *options.data_dir;
    } else if (auto folder = executable_dir()) {
        config.data_dir = *folder / "data";
    } else {
        config.data_dir = fail(folder.error());
    }
    return config;
}

Result<AppConfiguration> build_on_large_stack(const std::function<Result<AppConfiguration>()>& build) {
    struct Job {
        const std::function<Result<AppConfiguration>()>* build;
        Result<AppConfiguration> result = fail("not built");
    } job{&build};
    auto run = [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        try {
            job->result = (*job->build)();
        } catch (const std::exception& error) {
            job->result = fail(error.what());
        } catch (...) {
            job->result = fail("unknown exception");
        }
        return nullptr;
    };

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return fail(std::string(kConfigThreadFailedText));
    pthread_t thread;
    bool created = pthread_attr_setstacksize(&attributes, kConfigThreadStackBytes) == 0 &&
                   pthread_create(&thread, &attributes, run, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) return fail(std::string(kConfigThreadFailedText));
    pthread_join(thread, nullptr);
    if (!job.result) return fail(std::string(kConfigBuildFailedText) + ": " + job.result.error());
    return std::move(job.result);
}

bool opener_allows(const AppConfiguration& config, std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string normalised(url);
    for (std::size_t i = 0; i < colon; ++i) {
        normalised[i] = text::ascii_lower(normalised[i]);
    }
    for (const auto& prefix : config.opener_url_prefixes) {
        if (normalised.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace pathlyra::app
