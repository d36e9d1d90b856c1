/*
 * Wraps OpenSSL calls so that callers pass and receive byte strings, without keeping state between
 * calls. Sealing draws a nonce from random_bytes, prepares a cipher in gcm_context, feeds in the
 * context through add_context and then encrypts. Opening takes the nonce and tag out of the sealed
 * value and goes through the same two helpers, so a change to either helper affects whether values
 * sealed earlier can still be opened.
 */
#include "access/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace pathlyra::access {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes_of(std::string& text) {
    return reinterpret_cast<unsigned char*>(text.data());
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Returns a null context on failure, which callers must test before use. The sizes are checked
// here because OpenSSL receives bare pointers and would read past the end of a shorter key or
// nonce.
CipherContext gcm_context(std::string_view key, std::string_view nonce, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The cipher is chosen first, without key or nonce, because the nonce length has to be set
    // before the nonce itself is handed over.
    if (!context || key.size() != kAesKeyBytes || nonce.size() != kGcmNonceBytes ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytes_of(key), bytes_of(nonce), encrypt) != 1)
        return CipherContext(nullptr, &EVP_CIPHER_CTX_free);
    return context;
}

// A null output buffer makes OpenSSL take the bytes as additional authenticated data: they count
// towards the tag but produce no output. This has to happen before the body is processed.
bool add_context(EVP_CIPHER_CTX* cipher, std::string_view context) {
    int ignored = 0;
    return context.empty() || EVP_CipherUpdate(cipher, nullptr, &ignored, bytes_of(context),
                                               static_cast<int>(context.size())) == 1;
}

}  // namespace

Result<Bytes> random_bytes(std::size_t count) {
    Bytes out(count, '\0');
    if (count > INT_MAX || RAND_priv_bytes(bytes_of(out), static_cast<int>(count)) != 1)
        return fail("the system's random source failed");
    return out;
}

std::string encode_base64(std::string_view bytes) {
    // Three bytes become four characters, rounded up: 4 bytes give 4 * (6 / 3) = 8. The encoder
    // also writes a closing zero, which lands on the string's own terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written = EVP_EncodeBlock(bytes_of(out), bytes_of(bytes), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<Bytes> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // For "TQ==" the padding is 2, the buffer holds 3 bytes, the decoder reports 3, and the final
    // resize leaves 1.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // OpenSSL's block decoder tolerates blanks around the text, so the strict alphabet is enforced
    // here. This also rejects a "=" in front of the padding.
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!is_base64_char(text[i])) return std::nullopt;
    Bytes out(3 * (text.size() / 4), '\0');
    int written = EVP_DecodeBlock(bytes_of(out), bytes_of(text), static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp takes one length for both sides, so unequal sizes have to be ruled out first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes sha256(std::string_view data) {
    Bytes digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), bytes_of(digest), &length, EVP_sha256(), nullptr);
    digest.resize(length);
    return digest;
}

Result<Bytes> pbkdf2_sha256(std::string_view password, std::string_view salt, std::uint32_t iterations,
                            std::size_t length) {
    // The library takes both numbers as int, so larger values are refused before the casts below
    // could change them.
    if (iterations == 0 || iterations > INT_MAX || length == 0 || length > INT_MAX)
        return fail("unusable key-derivation parameters");
    Bytes out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes_of(salt),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(length), bytes_of(out)) != 1)
        return fail("key derivation failed");
    return out;
}

Result<Bytes> seal_aes_gcm(std::string_view key, std::string_view plain, std::string_view context) {
    // A new nonce for each call matters: reusing one under the same key breaks both the secrecy
    // and the authentication of GCM.
    auto nonce = random_bytes(kGcmNonceBytes);
    if (!nonce) return fail(nonce.error());
    CipherContext cipher = gcm_context(key, *nonce, true);
    Bytes out = *nonce;
    out.resize(kGcmNonceBytes + plain.size() + kGcmTagBytes);
    // A 10-byte plain text gives 12 + 10 + 16 = 38 bytes: nonce at 0, cipher text at 12, tag at
    // 22. The tag can be fetched only after the final step.
    unsigned char* body = bytes_of(out) + kGcmNonceBytes;
    int written = 0;
    int tail = 0;
    if (!cipher || plain.size() > INT_MAX || !add_context(cipher.get(), context) ||
        EVP_EncryptUpdate(cipher.get(), body, &written, bytes_of(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(cipher.get(), body + written, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                            body + plain.size()) != 1)
        return fail("encryption failed");
    return out;
}

Result<std::optional<Bytes>> open_aes_gcm(std::string_view key, std::string_view sealed,
                                          std::string_view context) {
    // A value too short to hold nonce and tag counts as one that does not open, not as an error.
    // Errors are kept for a cipher that cannot be set up or run.
    if (sealed.size() < kGcmNonceBytes + kGcmTagBytes || sealed.size() > INT_MAX)
        return std::optional<Bytes>();
    std::string_view nonce = sealed.substr(0, kGcmNonceBytes);
    std::string_view body = sealed.substr(kGcmNonceBytes, sealed.size() - kGcmNonceBytes - kGcmTagBytes);
    Bytes tag(sealed.substr(sealed.size() - kGcmTagBytes));
    CipherContext cipher = gcm_context(key, nonce, false);
    if (!cipher) return fail("decryption failed");
    Bytes plain(body.size(), '\0');
    int written = 0;
    int tail = 0;
    if (!add_context(cipher.get(), context) ||
        EVP_DecryptUpdate(cipher.get(), bytes_of(plain), &written, bytes_of(body),
                          static_cast<int>(body.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes),
                            bytes_of(tag)) != 1)
        return fail("decryption failed");
    // The final step is where the tag is checked. By then the plain text has already been written,
    // so on a mismatch it is wiped before the buffer is released.
    if (EVP_DecryptFinal_ex(cipher.get(), bytes_of(plain) + written, &tail) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::optional<Bytes>();
    }
    return std::optional<Bytes>(std::move(plain));
}

}  // namespace pathlyra::access
