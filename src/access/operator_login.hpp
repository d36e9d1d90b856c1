#pragma once
// The operator the deployment lets in: an ID and a salted PBKDF2-HMAC-SHA256 hash of the password, kept
// under "operator" in the settings file and written there by `pathlyra --set-operator`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/crypto.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/files.hpp"

namespace pathlyra::access {

inline constexpr std::string_view kOperatorSetting = "operator";
inline constexpr std::string_view kPasswordAlgorithm = "pbkdf2-sha256";
inline constexpr std::uint32_t kDefaultPasswordIterations = 600'000;
inline constexpr std::size_t kPasswordSaltBytes = 16;
inline constexpr std::size_t kPasswordHashBytes = 32;
// The settings file's bound, held by the start and by every reader and writer of the file alike.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// The settings file's text as the start, the login and the operator's writer all read it: a regular file
// of at most the bound, through symbolic links, opened without waiting on a pipe; none when nothing has
// its name.
std::expected<std::optional<std::string>, platform::BoundedReadFailure> read_settings_file(
    const std::filesystem::path& file);

struct OperatorEntry {
    std::string id;
    std::uint32_t iterations = kDefaultPasswordIterations;
    Bytes salt;
    Bytes hash;
};

// The settings value: none when the key is absent, an error naming the fault when it is not an operator
// entry ({"id", "algorithm", "iterations", "salt", "hash"}, salt and hash in base64).
Result<std::optional<OperatorEntry>> operator_from_setting(const json::Json* value);
json::Json operator_to_setting(const OperatorEntry& entry);

// A fresh salt and the password's hash.
Result<OperatorEntry> make_operator(std::string id, std::string_view password,
                                    std::uint32_t iterations = kDefaultPasswordIterations);

using DeriveKey = Result<Bytes> (*)(std::string_view password, std::string_view salt,
                                    std::uint32_t iterations, std::size_t length);

// Whether the typed ID and password are the operator's, exactly (nothing trimmed, case counts). The
// password is derived whether or not the ID matched, and both are compared in constant time, so the
// answer's timing tells nothing about which part was wrong.
bool matches_operator(const OperatorEntry& entry, std::string_view id, std::string_view password,
                      DeriveKey derive = &pbkdf2_sha256);

// The operator setting of the settings file as it is now: none when the file or its key is absent, an
// error naming the fault when the file or the entry cannot be read.
Result<std::optional<OperatorEntry>> operator_from_settings_file(const std::filesystem::path& file);

// Writes the operator into the settings file, keeping every other key: a missing file is created; an
// existing one must hold a JSON object. The file is replaced as one step and ends at mode 0600, and only
// after the written file was read back whole, with the same operator in it. A settings file that is a
// symbolic link stays one: the file it leads to is replaced, in its own folder.
Status write_operator_to_settings_file(const std::filesystem::path& file, const OperatorEntry& entry);

}  // namespace pathlyra::access
