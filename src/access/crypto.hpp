#pragma once
// The few primitives of OpenSSL the access subsystem uses, over byte strings.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pathlyra::access {

using Bytes = std::string;  // raw bytes, not text

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// Bytes from the system's cryptographic random source.
Result<Bytes> random_bytes(std::size_t count);

std::string encode_base64(std::string_view bytes);
// Standard alphabet with padding, nothing else (no line breaks, no blanks); none when malformed.
std::optional<Bytes> decode_base64(std::string_view text);

// Whether the two are equal, in a time that depends on their lengths only, never on where they differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

Bytes sha256(std::string_view data);

// PBKDF2-HMAC-SHA256 of the password; fails for an iteration count the library cannot take.
Result<Bytes> pbkdf2_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                            std::size_t length);

// AES-256-GCM. The sealed form is nonce, cipher text and tag; `context` is authenticated but not stored,
// so a value sealed for one use cannot be opened as another.
Result<Bytes> seal_aes_gcm(std::string_view key, std::string_view plain, std::string_view context);
// None when the tag does not match (a changed, cut or foreign value).
Result<std::optional<Bytes>> open_aes_gcm(std::string_view key, std::string_view sealed,
                                          std::string_view context);

}  // namespace pathlyra::access
