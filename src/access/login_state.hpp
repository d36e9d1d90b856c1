#pragma once
// The core's record of who is logged in. A successful login is kept protected in the user's private
// folder, so that it outlives a restart for its lifetime: 2 hours, or 7 days when the user asked to be
// remembered, counted from the moment of the login.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "access/operator_login.hpp"
#include "access/secret_box.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace pathlyra::access {

inline constexpr std::int64_t kLoginLifetimeMs = 7'200'000;
inline constexpr std::int64_t kRememberedLoginLifetimeMs = 604'800'000;
inline constexpr std::string_view kLoginRecordFileName = "login";

inline constexpr std::string_view kNoOperatorText =
    "未配置登录工号，无法登录：请管理员先运行 pathlyra --set-operator <工号> 设置工号和密码";
inline constexpr std::string_view kOperatorSettingInvalidText =
    "登录工号配置无效，无法登录：请管理员重新运行 pathlyra --set-operator <工号>";
inline constexpr std::string_view kNotLoggedInText = "未登录或登录已过期，请重新登录";
// The refusal of a command that needs a login when none holds, of the kind that sends the page to log in.
inline std::unexpected<Error> not_logged_in() {
    return fail(ErrorKind::login_expired, std::string(kNotLoggedInText));
}

struct LoginRecord {
    std::string operatorId;
    std::int64_t loginAtMs = 0;
    bool remember = false;
    bool operator==(const LoginRecord&) const = default;
};

constexpr auto json_record(std::type_identity<LoginRecord>) {
    using namespace pathlyra::json;
    using R = LoginRecord;
    return record<R>("LoginRecord", field("operatorId", &R::operatorId), field("loginAtMs", &R::loginAtMs),
                     field("remember", &R::remember));
}

// What the interface's route guard asks: the members after loggedIn are null while nobody is logged in.
struct LoginStatus {
    bool loggedIn = false;
    std::optional<std::string> operatorId;
    std::optional<std::int64_t> loginAtMs;
    std::optional<std::int64_t> expiresAtMs;
    std::optional<bool> remember;
    bool operator==(const LoginStatus&) const = default;
};

constexpr auto json_record(std::type_identity<LoginStatus>) {
    using namespace pathlyra::json;
    using R = LoginStatus;
    return record<R>("LoginStatus", field("loggedIn", &R::loggedIn), field("operatorId", &R::operatorId),
                     field("loginAtMs", &R::loginAtMs), field("expiresAtMs", &R::expiresAtMs),
                     field("remember", &R::remember));
}

// One login as the work it let in holds it: every login has a serial of its own, and `ended` is requested
// once that login ends. The operator logging in again while the login holds renews it under its serial.
struct LoginTicket {
    std::uint64_t serial = 0;
    std::stop_token ended;
};

// The last moment at which the login is still valid.
std::int64_t login_expires_at_ms(const LoginRecord& record);

// Lock order: the held login, then the configured operator, the secret box's key or what a listener of the
// login's end locks. All are used even when poisoned: a section left half done leaves at worst a login that
// was not written to disk.
class LoginState {
  public:
    // `configured` is the deployment's operator setting as read: none, an entry, or why it is unusable.
    // With a settings file, every login reads the operator from it again, so that one written by
    // `pathlyra --set-operator` while the program runs is the one that logs in; a file that cannot be read
    // then leaves the operator as it was.
    LoginState(Result<std::optional<OperatorEntry>> configured, std::filesystem::path folder,
               const Clock& clock = system_clock(), std::filesystem::path settings_file = {});

    // Checks the typed pair against the configured operator; a match is recorded as the login, a mismatch
    // changes nothing. A match replaces the login held: the same operator's renews it (its time and
    // "remember" replaced, nothing ended), another's ends it. Fails when no usable operator is configured.
    Result<bool> verify(std::string_view id, std::string_view password, bool remember);
    // The login while it is valid: made for the operator configured now, and neither expired nor stamped
    // later than now (a clock set back). An invalid record is removed.
    std::optional<LoginRecord> valid_login();
    LoginStatus status();
    // The valid login's ticket, none while nobody is logged in.
    std::optional<LoginTicket> ticket();
    // Whether the login of `serial` is still the valid one: false once it ended (logged out, expired, or
    // followed by another operator's login).
    bool holds(std::uint64_t serial);
    // Takes back the last `verify` that let a pair in, for a login attempt that failed after it (no AI key
    // came): a login it renewed gets its former time and "remember" back, on disk too, and ends nothing; a
    // login it began ends, as `end` ends it. An earlier login that the attempt ended stays ended. Only
    // once, and only while the login that verify left holds.
    void withdraw();
    // Ends the login, if any, and removes its record.
    void end();
    // Called whenever a login ends: logged out, found expired, or replaced by another's login. Secrets that
    // belong to the login (the handed-over AI key) are forgotten here. Runs under the login's lock, as do
    // the callbacks of a ticket's `ended`: neither may ask this state again.
    void on_end(std::function<void()> listener);

    SecretBox& secrets() { return box_; }
    std::filesystem::path record_file() const { return folder_ / kLoginRecordFileName; }

  private:
    struct Held {
        bool loaded = false;  // the record file has been read
        std::optional<LoginRecord> record;
        std::uint64_t serial = 0;  // of the record held, raised by every login
        std::stop_source ending;   // requested when the record held ends
        // What the last verify that let a pair in did, until it is taken back: it began the login of
        // `serial`, or renewed it and `renewed_from` is the record it replaced.
        struct LastLogin {
            std::uint64_t serial = 0;
            std::optional<LoginRecord> renewed_from;
        };
        std::optional<LastLogin> last_login;
    };
    void begin(Held& held, LoginRecord record);
    // Writes the record for a restart; the login holds for this run whatever happens to the file.
    void keep(const LoginRecord& record);
    // Whether the record held is valid; an invalid one is removed.
    bool still_valid(Held& held);
    void load(Held& held);
    void forget(Held& held);
    void notify_end();
    bool is_valid(const LoginRecord& record);
    Result<std::optional<OperatorEntry>> current_operator();

    Guarded<Result<std::optional<OperatorEntry>>> configured_;
    std::filesystem::path settings_file_;
    std::filesystem::path folder_;
    const Clock* clock_;
    SecretBox box_;
    Guarded<Held> held_;
    Guarded<std::vector<std::function<void()>>> end_listeners_;
};

}  // namespace pathlyra::access
