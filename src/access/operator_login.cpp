/*
 * Turns the operator entry of the settings file into an OperatorEntry and back, creates new
 * entries and checks a typed pair against one. Reading goes from the file's text through JSON to
 * operator_from_setting, which validates each member before it is used. Writing merges the entry
 * into the existing settings and reads the result back along that same path. Throughout, a missing
 * file or entry is a successful "none", while unreadable or malformed content is a failure.
 */
#include "access/operator_login.hpp"

#include "access/private_files.hpp"
#include "core/json/json.hpp"

namespace pathlyra::access {
namespace {

Result<std::string> text_member(const json::Json& object, std::string_view key) {
    auto it = object.find(key);
    // A missing member and one of another type get the same message.
    if (it == object.end() || !it->is_string()) return fail("\"" + std::string(key) + "\" must be a text");
    return it->get<std::string>();
}

Result<Bytes> base64_member(const json::Json& object, std::string_view key) {
    auto text = text_member(object, key);
    if (!text) return fail(text.error());
    auto bytes = decode_base64(*text);
    // Empty text is valid base64 for no bytes, so emptiness needs its own test.
    if (!bytes || bytes->empty()) return fail("\"" + std::string(key) + "\" must be non-empty base64");
    return std::move(*bytes);
}

// The settings file's text, or why it cannot be read, naming the file.
Result<std::optional<std::string>> settings_text(const std::filesystem::path& file) {
    auto text = read_settings_file(file);
    if (!text) return fail(read_failure_text(file, text.error()));
    return std::move(*text);
}

}  // namespace

Result<std::optional<OperatorEntry>> operator_from_setting(const json::Json* value) {
    // A null pointer means that the setting is absent, which is not an error.
    if (!value) return std::optional<OperatorEntry>();
    if (!value->is_object()) return fail("the operator setting must be an object");
    OperatorEntry entry;
    auto id = text_member(*value, "id");
    if (!id) return fail(id.error());
    if (id->empty()) return fail("the operator's \"id\" is empty");
    entry.id = std::move(*id);
    auto algorithm = text_member(*value, "algorithm");
    if (!algorithm) return fail(algorithm.error());
    if (*algorithm != kPasswordAlgorithm) return fail("unknown password algorithm " + *algorithm);
    auto iterations = value->find("iterations");
    // Starts out as a failure so that a missing count, one of the wrong type and one out of range
    // end in the same message below.
    Result<std::uint32_t> count = fail("missing");
    if (iterations != value->end()) count = json::from_value<std::uint32_t>(*iterations);
    // The type could hold up to 4294967295, but the key derivation takes an int, hence the lower
    // limit.
    if (!count || *count == 0 || *count > static_cast<std::uint32_t>(INT32_MAX))
        return fail("\"iterations\" must be a whole number from 1 to 2147483647");
    entry.iterations = *count;
    auto salt = base64_member(*value, "salt");
    if (!salt) return fail(salt.error());
    entry.salt = std::move(*salt);
    auto hash = base64_member(*value, "hash");
    if (!hash) return fail(hash.error());
    // matches_operator derives as many bytes as the stored hash has, so a shorter hash accepted
    // here would weaken the comparison.
    if (hash->size() != kPasswordHashBytes)
        return fail("\"hash\" must hold " + std::to_string(kPasswordHashBytes) + " bytes");
    entry.hash = std::move(*hash);
    return std::optional<OperatorEntry>(std::move(entry));
}

// The inverse of operator_from_setting: the member names and the base64 form must stay in step
// with what that function reads.
json::Json operator_to_setting(const OperatorEntry& entry) {
    return json::Json{{"id", entry.id},
                      {"algorithm", kPasswordAlgorithm},
                      {"iterations", entry.iterations},
                      {"salt", encode_base64(entry.salt)},
                      {"hash", encode_base64(entry.hash)}};
}

// A new random salt is drawn each time, so the same password set twice gives different hashes. An
// iteration count of zero is not tested here but refused by pbkdf2_sha256.
Result<OperatorEntry> make_operator(std::string id, std::string_view password, std::uint32_t iterations) {
    if (id.empty()) return fail("the operator ID is empty");
    if (password.empty()) return fail("the password is empty");
    OperatorEntry entry{std::move(id), iterations, {}, {}};
    auto salt = random_bytes(kPasswordSaltBytes);
    if (!salt) return fail(salt.error());
    entry.salt = std::move(*salt);
    auto hash = pbkdf2_sha256(password, entry.salt, iterations, kPasswordHashBytes);
    if (!hash) return fail(hash.error());
    entry.hash = std::move(*hash);
    return entry;
}

bool matches_operator(const OperatorEntry& entry, std::string_view id, std::string_view password,
                      DeriveKey derive) {
    // The slow derivation runs before the ID is looked at, so a wrong ID takes as long as a wrong
    // password. A derivation that fails counts as a mismatch.
    auto derived = derive(password, entry.salt, entry.iterations, entry.hash.size());
    // Digests of equal length, so that the ID's comparison does not stop early at a length mismatch.
    bool id_matches = equal_in_constant_time(sha256(id), sha256(entry.id));
    bool password_matches = derived && equal_in_constant_time(*derived, entry.hash);
    // Both results are computed beforehand and joined without a short circuit, so the timing does
    // not tell which of the two was wrong.
    return id_matches & password_matches;
}

std::expected<std::optional<std::string>, platform::BoundedReadFailure> read_settings_file(
    const std::filesystem::path& file) {
    // Links are followed here, in keeping with the writer below, which replaces the file a link
    // leads to.
    return platform::read_regular_file(file, kMaxSettingsFileBytes, platform::Links::follow);
}

Result<std::optional<OperatorEntry>> operator_from_settings_file(const std::filesystem::path& file) {
    auto existing = settings_text(file);
    if (!existing) return fail(existing.error());
    if (!*existing) return std::optional<OperatorEntry>();
    auto parsed = json::parse(**existing);
    if (!parsed) return fail("settings file " + file.string() + ": " + parsed.error());
    if (!parsed->is_object()) return fail("settings file " + file.string() + ": not a JSON object");
    auto entry = parsed->find(kOperatorSetting);
    // A settings object without the entry is passed on as null and so comes back as none.
    return operator_from_setting(entry == parsed->end() ? nullptr : &*entry);
}

Status write_operator_to_settings_file(const std::filesystem::path& file, const OperatorEntry& entry) {
    auto existing = settings_text(file);
    if (!existing) return fail(existing.error());
    json::Json settings = json::Json::object();
    if (*existing) {
        auto parsed = json::parse(**existing);
        // A file that does not parse is refused rather than overwritten, since the other settings
        // in it would be lost.
        if (!parsed) return fail("settings file " + file.string() + ": " + parsed.error());
        if (!parsed->is_object()) return fail("settings file " + file.string() + ": not a JSON object");
        settings = std::move(*parsed);
    }
    // Replaces just this one entry; the other settings are carried over as parsed.
    settings[std::string(kOperatorSetting)] = operator_to_setting(entry);
    // A file the next start could not read would lock everyone out, this command's own mend included.
    auto reads_back = [&](const std::filesystem::path& staged) -> Status {
        // Reading the staged file the way a login does also catches a file that has grown past the
        // size limit through the new entry or the pretty printing. The comparison then makes sure
        // that ID, salt, hash and iterations survived the trip through JSON and base64.
        auto written = operator_from_settings_file(staged);
        if (!written)
            return fail("the written file would not read back (" + written.error() +
                        "); nothing was written");
        if (!*written || (*written)->id != entry.id || (*written)->salt != entry.salt ||
            (*written)->hash != entry.hash || (*written)->iterations != entry.iterations)
            return fail("the written file does not hold the operator given; nothing was written");
        return {};
    };
    // Renaming over a link would put a file in its place and leave the file it leads to as it was.
    auto destination = platform::link_destination(file);
    if (!destination) return fail("cannot follow " + file.string() + ": " + destination.error());
    return replace_private_file(*destination, json::dump_pretty(settings) + "\n", reads_back);
}

}  // namespace pathlyra::access
