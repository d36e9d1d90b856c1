/*
 * Seals and opens texts with one key that is loaded on first use and then cached behind a lock.
 * Both directions get it from key(), which makes the folder and key file if needed, and both wipe
 * their copy after use. The purpose picks a context text that must be the same for sealing and
 * opening.
 */
#include "access/secret_box.hpp"

#include <openssl/crypto.h>

#include "access/private_files.hpp"

namespace pathlyra::access {
namespace {

constexpr char kFormatVersion = 1;

// Values at rest were sealed with these texts, so changing one makes its values unreadable.
std::string_view context_of(Purpose purpose) {
    switch (purpose) {
        case Purpose::secret:
            return "pathlyra protected secret";
        case Purpose::login_record:
            return "pathlyra login record";
    }
    return {};
}

}  // namespace

SecretBox::~SecretBox() {
    auto held = key_.lock_ignoring_poison();
    if (*held) OPENSSL_cleanse((*held)->data(), (*held)->size());
}

Result<Bytes> SecretBox::key() {
    // Held across the file work, so that two first uses in this process make one key.
    auto held = key_.lock_ignoring_poison();
    // A copy leaves the lock, so callers wipe their own; the cached key stays until the
    // destructor.
    if (*held) return **held;
    if (auto folder = ensure_private_folder(folder_); !folder) return fail(folder.error());
    auto fresh = random_bytes(kAesKeyBytes);
    if (!fresh) return fail(fresh.error());
    // An existing file answers false, which is no error: the fresh bytes are dropped and the
    // stored key is read below.
    auto created = create_private_file_exclusively(key_file(), *fresh);
    // Wiped before the result is looked at, so that the failure path wipes them too.
    OPENSSL_cleanse(fresh->data(), fresh->size());
    if (!created) return fail(created.error());
    // Made now, or by another process a moment ago: the file is the one key either way.
    auto stored = read_private_file(key_file(), kAesKeyBytes);
    if (!stored) return fail(stored.error());
    // The read's bound stops a longer file; this catches a shorter one, or one removed since the
    // step above.
    if (!*stored || (*stored)->size() != kAesKeyBytes)
        return fail("the key file " + key_file().string() + " is not a key of " +
                    std::to_string(kAesKeyBytes) + " bytes");
    *held = std::move(**stored);
    return **held;
}

Result<std::string> SecretBox::protect(std::string_view plain, Purpose purpose) {
    auto secret_key = key();
    if (!secret_key) return fail(secret_key.error());
    auto sealed = seal_aes_gcm(*secret_key, plain, context_of(purpose));
    OPENSSL_cleanse(secret_key->data(), secret_key->size());
    if (!sealed) return fail(sealed.error());
    return encode_base64(std::string(1, kFormatVersion) + *sealed);
}

Result<std::string> SecretBox::unprotect(std::string_view protected_text, Purpose purpose) {
    auto raw = decode_base64(protected_text);
    // Checked before key() is called, so malformed text never causes a key file to be made.
    if (!raw || raw->empty() || (*raw)[0] != kFormatVersion)
        return fail(std::string(kUnreadableProtectedText));
    auto secret_key = key();
    if (!secret_key) return fail(secret_key.error());
    auto opened = open_aes_gcm(*secret_key, std::string_view(*raw).substr(1), context_of(purpose));
    OPENSSL_cleanse(secret_key->data(), secret_key->size());
    if (!opened) return fail(opened.error());
    if (!*opened) return fail(std::string(kUnreadableProtectedText));
    return std::move(**opened);
}

}  // namespace pathlyra::access
