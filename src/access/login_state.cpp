/*
 * Keeps the one login that may hold at a time, in memory and as a protected file. The public
 * methods lock the held login and, apart from end, go through still_valid, which reads the file on
 * first use and ends a login that is no longer valid. The private helpers taking a Held rely on
 * the caller having that lock. A login starts in begin and is cleared in forget; tickets learn of
 * its end through the stop source, other parts through the listeners.
 */
#include "access/login_state.hpp"

#include <system_error>
#include <utility>

#include "access/private_files.hpp"
#include "core/json/json.hpp"
#include "core/log.hpp"

namespace pathlyra::access {
namespace {

constexpr std::size_t kMaxRecordFileBytes = 4096;

}  // namespace

std::int64_t login_expires_at_ms(const LoginRecord& record) {
    std::int64_t lifetime = record.remember ? kRememberedLoginLifetimeMs : kLoginLifetimeMs;
    // The comparison is turned round so that the sum cannot overflow; a time too close to the
    // maximum yields the maximum. A plain login at 1,000,000 expires at 8,200,000.
    return record.loginAtMs > INT64_MAX - lifetime ? INT64_MAX : record.loginAtMs + lifetime;
}

// The folder is copied into folder_ and then moved into box_. Members are initialised in the order
// of their declaration, so folder_ must stay declared before box_.
LoginState::LoginState(Result<std::optional<OperatorEntry>> configured, std::filesystem::path folder,
                       const Clock& clock, std::filesystem::path settings_file)
    : configured_(std::in_place, std::move(configured)),
      settings_file_(std::move(settings_file)),
      folder_(folder),
      clock_(&clock),
      box_(std::move(folder)) {}

Result<std::optional<OperatorEntry>> LoginState::current_operator() {
    if (!settings_file_.empty()) {
        auto reread = operator_from_settings_file(settings_file_);
        // A file without an operator entry is a successful read of none, and so replaces the
        // operator known before. Only a failed read keeps the former one.
        if (reread) {
            *configured_.lock_ignoring_poison() = reread;
            return reread;
        }
        log::warn("the operator was not read again, the one read before stays: {}", reread.error());
    }
    return *configured_.lock_ignoring_poison();
}

Result<bool> LoginState::verify(std::string_view id, std::string_view password, bool remember) {
    auto configured = current_operator();
    std::string file = settings_file_.empty() ? std::string("the settings file") : settings_file_.string();
    if (!configured) {
        log::error("login refused: the setting \"{}\" in {} is unusable: {}", kOperatorSetting, file,
                   configured.error());
        return fail(std::string(kOperatorSettingInvalidText));
    }
    if (!*configured) {
        log::warn(
            "login refused: the setting \"{}\" is missing in {} (write it with pathlyra --set-operator ID)",
            kOperatorSetting, file);
        return fail(std::string(kNoOperatorText));
    }
    const OperatorEntry& entry = **configured;
    // The slow derivation runs before any lock is taken.
    if (!matches_operator(entry, id, password)) {
        log::info("login refused: wrong operator ID or password");
        return false;
    }
    LoginRecord record{entry.id, clock_->now_ms(), remember};
    auto held = held_.lock_ignoring_poison();
    // The operator of the login that holds, logging in again, renews it in place: its time and its
    // "remember" are the new ones, and the work it let in goes on.
    if (still_valid(*held) && held->record->operatorId == record.operatorId) {
        held->last_login = Held::LastLogin{held->serial, std::exchange(held->record, record)};
    } else {
        if (held->record) notify_end();
        begin(*held, record);
        held->last_login = Held::LastLogin{held->serial, std::nullopt};
    }
    // Written while the login is still locked, so that two logins at once cannot leave the older
    // record on disk.
    keep(record);
    log::info("operator {} logged in{}", entry.id, remember ? ", remembered" : "");
    return true;
}

void LoginState::keep(const LoginRecord& record) {
    auto sealed = box_.protect(json::to_text(record), Purpose::login_record);
    auto written = sealed ? replace_private_file(record_file(), *sealed) : Status(fail(sealed.error()));
    // The login still holds for this run; only its survival of a restart is lost.
    if (!written) log::error("the login record was not kept: {}", written.error());
}

void LoginState::withdraw() {
    auto held = held_.lock_ignoring_poison();
    // Taken out before the checks, so a second call finds nothing to undo.
    auto last = std::exchange(held->last_login, std::nullopt);
    if (!last || !still_valid(*held) || held->serial != last->serial) return;
    if (!last->renewed_from) {
        log::info("the login of operator {} was taken back", held->record->operatorId);
        forget(*held);
        return;
    }
    // The serial stays the same, so tickets given out before the renewal remain good. Should the
    // former lifetime have run out meanwhile, the next validity check ends the login.
    held->record = std::move(last->renewed_from);
    keep(*held->record);
    log::info("the renewal of operator {}'s login was taken back", held->record->operatorId);
}

void LoginState::load(Held& held) {
    if (held.loaded) return;
    // Set before the read, so a file that cannot be read is reported once and not tried again in
    // this run. Such a file stays in place, whereas one that does not open is removed.
    held.loaded = true;
    auto stored = read_private_file(record_file(), kMaxRecordFileBytes);
    if (!stored) {
        log::error("the login record cannot be read: {}", stored.error());
        return;
    }
    if (!*stored) return;
    auto opened = box_.unprotect(**stored, Purpose::login_record);
    auto record = opened ? json::from_text<LoginRecord>(*opened) : Result<LoginRecord>(fail(opened.error()));
    if (!record) {
        log::warn("a login record that does not open was removed: {}", record.error());
        forget(held);
        return;
    }
    // Validity is not judged here; still_valid does that right after loading. last_login stays
    // empty, so withdraw cannot take back a login that came from disk.
    begin(held, std::move(*record));
}

void LoginState::begin(Held& held, LoginRecord record) {
    held.ending.request_stop();
    // A stop source cannot be reset once requested. Without a new one, tickets of the next login
    // would arrive already ended.
    held.ending = std::stop_source();
    ++held.serial;
    held.record = std::move(record);
}

// The record is cleared before the callbacks run. Calling this without a record is allowed and
// still removes the file, which load and end rely on.
void LoginState::forget(Held& held) {
    held.record.reset();
    held.ending.request_stop();
    notify_end();
    std::error_code ignored;
    std::filesystem::remove(record_file(), ignored);
}

bool LoginState::is_valid(const LoginRecord& record) {
    {
        // The configured operator may be a failure or none; either makes the login invalid, as
        // does another ID. The inner block releases this lock before the clock is asked.
        auto configured = configured_.lock_ignoring_poison();
        if (!*configured || !**configured || (**configured)->id != record.operatorId) return false;
    }
    std::int64_t now = clock_->now_ms();
    // Both bounds are inclusive: a plain login at 1,000,000 holds at 8,200,000 and has ended at
    // 8,200,001.
    return record.loginAtMs <= now && now <= login_expires_at_ms(record);
}

bool LoginState::still_valid(Held& held) {
    load(held);
    if (!held.record) return false;
    if (is_valid(*held.record)) return true;
    log::info("the login of operator {} has ended", held.record->operatorId);
    forget(held);
    return false;
}

std::optional<LoginRecord> LoginState::valid_login() {
    auto held = held_.lock_ignoring_poison();
    if (!still_valid(*held)) return std::nullopt;
    return held->record;
}

std::optional<LoginTicket> LoginState::ticket() {
    auto held = held_.lock_ignoring_poison();
    if (!still_valid(*held)) return std::nullopt;
    // Serial and token are taken under one lock, so they belong to the same login.
    return LoginTicket{held->serial, held->ending.get_token()};
}

bool LoginState::holds(std::uint64_t serial) {
    auto held = held_.lock_ignoring_poison();
    return still_valid(*held) && held->serial == serial;
}

LoginStatus LoginState::status() {
    auto record = valid_login();
    if (!record) return LoginStatus{};
    return LoginStatus{true, record->operatorId, record->loginAtMs, login_expires_at_ms(*record),
                       record->remember};
}

void LoginState::on_end(std::function<void()> listener) {
    end_listeners_.lock_ignoring_poison()->push_back(std::move(listener));
}

void LoginState::notify_end() {
    for (const auto& listener : *end_listeners_.lock_ignoring_poison()) listener();
}

void LoginState::end() {
    auto held = held_.lock_ignoring_poison();
    // Marks the file as read even if it was not, so that a login kept from an earlier run is not
    // loaded after the logout.
    held->loaded = true;
    if (held->record) log::info("operator {} logged out", held->record->operatorId);
    forget(*held);
}

}  // namespace pathlyra::access
