#pragma once
// Values protected for the user at rest: AES-256-GCM under a random key kept in a file only the user can
// read, in the program's private folder of the user's configuration. The key file is made on first use.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "access/crypto.hpp"
#include "core/guarded.hpp"
#include "core/result.hpp"

namespace pathlyra::access {

inline constexpr std::string_view kKeyFileName = "secret.key";
inline constexpr std::string_view kUnreadableProtectedText =
    "the protected value cannot be opened: it was changed, cut, or protected under another key";

// What a sealed value is for; a value sealed for one purpose does not open for another.
enum class Purpose { secret, login_record };

class SecretBox {
  public:
    explicit SecretBox(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~SecretBox();
    SecretBox(const SecretBox&) = delete;
    SecretBox& operator=(const SecretBox&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path key_file() const { return folder_ / kKeyFileName; }

    // Text (base64 of a version byte, a fresh 12-byte nonce, the cipher text and the tag) that only this
    // user's key opens.
    Result<std::string> protect(std::string_view plain, Purpose purpose);
    // The value, or kUnreadableProtectedText for anything that does not pass the tag.
    Result<std::string> unprotect(std::string_view protected_text, Purpose purpose);

  private:
    // Loads the key file, making it first when there is none.
    Result<Bytes> key();

    std::filesystem::path folder_;
    Guarded<std::optional<Bytes>> key_;
};

}  // namespace pathlyra::access
