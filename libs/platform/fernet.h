#pragma once
// Fernet tokens (version 0x80) on OpenSSL: AES-128-CBC with PKCS7 padding, HMAC-SHA256 over
// everything before the MAC, URL-safe base64 with "=" padding. Tokens carry their time but
// are never aged out here: the settings file is read back whenever it was written.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fernet {

// The key text is not 32 bytes of URL-safe base64.
class InvalidKey : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The token is damaged, was made under another key, or is no Fernet token at all.
class InvalidToken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using Iv = std::array<std::uint8_t, 16>;

// URL-safe base64 with "=" padding. `urlsafe_b64decode` is strict: only the URL-safe
// alphabet, a length that is a multiple of four and correct padding; nullopt otherwise.
std::string urlsafe_b64encode(std::string_view bytes);
std::optional<std::string> urlsafe_b64decode(std::string_view text);

// A fresh random key as 44 characters of URL-safe base64.
std::string generate_key();

class Fernet {
public:
    // Throws InvalidKey.
    explicit Fernet(std::string_view key_text);

    // A token with the current time and a fresh random initialisation vector.
    std::string encrypt(std::string_view plaintext) const;
    // A token with the given time and initialisation vector (for reproducible tokens).
    std::string encrypt_at(std::string_view plaintext, std::uint64_t unix_time, const Iv& iv) const;

    // The plaintext of a token made under this key, whatever its time. Throws InvalidToken
    // with a short reason.
    std::string decrypt(std::string_view token) const;

private:
    std::array<std::uint8_t, 16> signing_key_{};
    std::array<std::uint8_t, 16> encryption_key_{};
};

}  // namespace fernet
