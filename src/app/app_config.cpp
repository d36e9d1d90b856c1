/*
 * Turns the start options into the configuration the window runs with. The settings file is
 * located, read, parsed and checked in read_deployment_settings(); build_configuration() and
 * load_deployment_settings() both build on it and differ in which wording of a SettingsFault they
 * pass on, the staff's Chinese or the plain English. A fault in the settings ends the build, while
 * a data folder that cannot be found is kept inside the result. build_on_large_stack() runs a
 * build on a thread of its own, and opener_allows() later judges links against the finished
 * configuration.
 */
#include "app/app_config.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "access/operator_login.hpp"
#include "core/text/ascii.hpp"
#include "platform/files.hpp"

namespace pathlyra::app {

// The pointer leads into values, so it holds only while this object lives and values is not
// changed. A key present with a JSON null gives a pointer to that null, not nullptr.
const json::Json* DeploymentSettings::find(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
}

Result<std::filesystem::path> executable_dir(const std::filesystem::path& self_link) {
    std::error_code error;
    auto self = std::filesystem::read_symlink(self_link, error);
    if (error) return fail(std::string(kExePathFailedText) + error.message());
    // A link target with no folder part, such as "pathlyra", has an empty parent; passing that on
    // would make later paths relative to the working directory.
    if (!self.has_parent_path() || self.parent_path().empty()) return fail(std::string(kExeParentFailedText));
    return self.parent_path();
}

Result<SettingsFileLocation> settings_file_location(const StartOptions& options) {
    if (options.settings_file) return SettingsFileLocation{*options.settings_file, true};
    // A variable set to the empty string counts as unset and falls through to the default file.
    // The name is copied into a std::string because getenv needs a terminating zero, which a
    // string_view does not promise.
    if (const char* variable = std::getenv(std::string(kSettingsFileVariable).c_str()); variable && *variable)
        return SettingsFileLocation{variable, true};
    auto folder = executable_dir();
    if (!folder) return fail(folder.error());
    return SettingsFileLocation{*folder / kSettingsFileName, false};
}

std::string SettingsFault::text() const {
    // The position, not the kind, picks the wording: unread() leaves it unset, and a fault found
    // in the text itself sets it.
    if (!at) return "settings file " + file.string() + " cannot be read: " + cause;
    return "settings file " + file.string() + ": " + cause + " at line " + std::to_string(at->line) +
           " column " + std::to_string(at->column);
}

std::string SettingsFault::for_staff() const {
    std::string text = std::string(kSettingsFileLead) + file.string();
    // The first two kinds return from the switch and differ only in their closing advice; a broken
    // file leaves it to get the text with line and column.
    switch (kind) {
        case Kind::unreadable:
            return text + std::string(kSettingsUnreadableText) + staff_cause +
                   std::string(kSettingsUnreadableAdvice);
        case Kind::unfit:
            return text + std::string(kSettingsUnreadableText) + staff_cause +
                   std::string(kSettingsUnfitAdvice);
        case Kind::broken:
            break;
    }
    // Both broken faults made in read_deployment_settings() carry a position; the default keeps
    // this defined for one built without it.
    const json::TextPosition where = at.value_or(json::TextPosition{});
    return text + " 第 " + std::to_string(where.line) + " 行第 " + std::to_string(where.column) +
           " 列有误：" + staff_cause + std::string(kSettingsBrokenAdvice);
}

namespace {

constexpr std::string_view kNotAnObject = "not a JSON object";

// The reader's own texts, as its standard messages give them.
constexpr std::pair<std::string_view, std::string_view> kReaderWords[] = {
    {"expected value", "此处应有一个值"},
    {"EOF while parsing a value", "文件在此处意外结束"},
    {"EOF while parsing an object", "文件在此处意外结束，缺少右花括号 }"},
    {"EOF while parsing a list", "文件在此处意外结束，缺少右方括号 ]"},
    {"EOF while parsing a string", "文件在此处意外结束，文本缺少结尾的双引号"},
    {"trailing comma", "多了一个逗号"},
    {"key must be a string", "键名须是带双引号的文本"},
    {"expected `:`", "此处应有冒号 :"},
    {"expected `,` or `}`", "此处应有逗号 , 或右花括号 }"},
    {"expected `,` or `]`", "此处应有逗号 , 或右方括号 ]"},
    {"expected ident", "无法识别的词（只能是 true、false 或 null）"},
    {"invalid number", "数字的写法有误"},
    {"number out of range", "数字超出可表示的范围"},
    {"invalid escape", "文本中的转义写法有误"},
    {"lone leading surrogate in hex escape", "文本中的 \\u 转义有误"},
    {"unexpected end of hex escape", "文本中的 \\u 转义不完整"},
    {"invalid unicode code point", "文本不是有效的 UTF-8 编码"},
    {"control character (\\u0000-\\u001F) found while parsing a string", "文本中含有换行、制表符等控制字符"},
    {"recursion limit exceeded", "嵌套层数过多"},
    {"trailing characters", "JSON 对象结束后还有多余的内容"},
    {kNotAnObject, "整个文件不是一个 JSON 对象"},
};

// Only the number is compared, not the error's category, so the error must carry errno values. The
// ENOENT that read_deployment_settings() makes up for a missing named file lands in the first
// case.
std::string system_words(const std::error_code& error) {
    switch (error.value()) {
        case ENOENT:
            return "文件不存在";
        case EACCES:
        case EPERM:
            return "当前用户没有读取权限";
        case ELOOP:
            return "符号链接过多或形成了循环";
        case ENOTDIR:
            return "路径中有一部分不是文件夹";
        case ENAMETOOLONG:
            return "路径过长";
        default:
            break;
    }
    return "系统错误（错误号 " + std::to_string(error.value()) + "）";
}

SettingsFault unread(const std::filesystem::path& file, const platform::BoundedReadFailure& failure) {
    using Kind = platform::BoundedReadFailure::Kind;
    // A file of the wrong sort or size is unfit, since trying again or changing permissions would
    // not help; a system error is unreadable and leads to different advice.
    switch (failure.kind) {
        case Kind::not_regular:
            return {SettingsFault::Kind::unfit, file, "not a regular file",
                    "这不是普通文件（文件夹、管道或设备不能作为设置文件）", std::nullopt};
        case Kind::too_large:
            // The cause takes its number from the constant, while the staff's words here and in
            // kSettingsUnfitAdvice spell out 1 MiB, so a new bound means changing all three.
            return {SettingsFault::Kind::unfit, file,
                    "larger than " + std::to_string(access::kMaxSettingsFileBytes) + " bytes",
                    "文件大于 1 MiB 的上限", std::nullopt};
        case Kind::system:
            break;
    }
    return {SettingsFault::Kind::unreadable, file, failure.error.message(), system_words(failure.error),
            std::nullopt};
}

// The JSON reader's account of a fault in the staff's words; one it does not know becomes a general one,
// never the reader's English.
std::string settings_fault_words(std::string_view reader_text) {
    // The whole text must match, so the caller has to cut the position off first.
    for (const auto& [said, words] : kReaderWords) {
        if (reader_text == said) return std::string(words);
    }
    return "JSON 格式有误";
}

}  // namespace

std::expected<DeploymentSettings, SettingsFault> read_deployment_settings(const StartOptions& options) {
    DeploymentSettings settings;
    auto location = settings_file_location(options);
    // Without the executable's folder there is no default file: the deployment runs on defaults.
    if (!location) return settings;
    // Set before reading, so a missing default file still leaves the path that was tried, with
    // found false and values an empty object.
    settings.source = location->path;
    auto text = access::read_settings_file(settings.source);
    if (!text) return std::unexpected(unread(settings.source, text.error()));
    // Two layers: the outer one fails when reading went wrong, the inner one is empty when there
    // is no such file. Only a file somebody named makes the latter a fault.
    if (!*text) {
        if (!location->named) return settings;
        // The absence is dressed as a system error so that unread() words it like other read
        // failures.
        return std::unexpected(
            unread(settings.source, {.kind = platform::BoundedReadFailure::Kind::system,
                                     .error = std::make_error_code(std::errc::no_such_file_or_directory)}));
    }
    auto parsed = json::parse_located(**text);
    if (!parsed) {
        std::string cause = parsed.error().text;
        if (auto suffix = cause.rfind(" at line "); suffix != std::string::npos) cause.resize(suffix);
        std::string words = settings_fault_words(cause);
        return std::unexpected(SettingsFault{SettingsFault::Kind::broken, settings.source, std::move(cause),
                                             std::move(words), parsed.error().at});
    }
    if (!parsed->is_object()) {
        // The text parsed, so it holds a character that is not JSON white space and the search
        // cannot come back empty. For a file of newline, space and "[1]" first is 2, and the
        // position is asked for with 3.
        std::size_t first = (*text)->find_first_not_of(" \t\r\n");
        return std::unexpected(SettingsFault{SettingsFault::Kind::broken, settings.source,
                                             std::string(kNotAnObject), settings_fault_words(kNotAnObject),
                                             json::text_position(**text, first + 1)});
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
    // A folder from the options is used as it stands; "data" is appended only to the executable's
    // folder, so /opt/p gives /opt/p/data.
    if (options.data_dir) {
        config.data_dir = *options.data_dir;
    } else if (auto folder = executable_dir()) {
        config.data_dir = *folder / "data";
    } else {
        // The failure is stored rather than returned, so the rest of the configuration is still
        // usable and the reason reaches whoever opens the store.
        config.data_dir = fail(folder.error());
    }
    return config;
}

Result<AppConfiguration> build_on_large_stack(const std::function<Result<AppConfiguration>()>& build) {
    // Lives on the caller's stack while the new thread writes to it, which holds only because
    // pthread_join() comes before the return.
    struct Job {
        const std::function<Result<AppConfiguration>()>* build;
        Result<AppConfiguration> result = fail("not built");
    } job{&build};
    // A fault the build answers (the settings file's) is already told in the staff's words; only a build
    // that broke off is the configuration's own failure.
    auto run = [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        // An exception leaving a thread's start function would end the process, so both handlers
        // turn it into a failed result.
        try {
            job->result = (*job->build)();
        } catch (const std::exception& error) {
            job->result = fail(std::string(kConfigBuildFailedText) + ": " + error.what());
        } catch (...) {
            job->result = fail(std::string(kConfigBuildFailedText) + ": unknown exception");
        }
        return nullptr;
    };

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return fail(std::string(kConfigThreadFailedText));
    pthread_t thread;
    // The && keeps pthread_create() from running when the stack size is refused; thread has a
    // value only when created is true.
    bool created = pthread_attr_setstacksize(&attributes, kConfigThreadStackBytes) == 0 &&
                   pthread_create(&thread, &attributes, run, &job) == 0;
    // The attributes are needed only during creation, so they are released here, ahead of the
    // early return, for both outcomes.
    pthread_attr_destroy(&attributes);
    if (!created) return fail(std::string(kConfigThreadFailedText));
    // Waiting also makes the thread's write to job.result visible before it is moved out.
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

bool opener_allows(const AppConfiguration& config, std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string normalised(url);
    // Only the scheme is lowered, because the rest of a link may depend on case: "TEL:12A" has its
    // colon at 3 and becomes "tel:12A".
    for (std::size_t i = 0; i < colon; ++i) {
        normalised[i] = text::ascii_lower(normalised[i]);
    }
    // The prefixes are compared as they are, so they must be written in lower case. "http:x" is
    // refused, since its prefix includes the two slashes.
    for (const auto& prefix : config.opener_url_prefixes) {
        if (normalised.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace pathlyra::app
