/*
 * Builds and opens Fernet tokens with OpenSSL, and provides the URL-safe base64 they are written
 * in. A key decodes to 32 bytes: the first half signs and the second half encrypts. `encrypt`
 * draws a random initialisation vector and reads the clock, then hands both to `encrypt_at`. That
 * function lays out the version, the big-endian time, the vector and the AES-128-CBC ciphertext,
 * appends an HMAC-SHA256 over all of it and encodes the result. `decrypt` walks back: decode,
 * check version and length, verify the MAC in constant time, and only then decrypt, with each
 * rejection of a token thrown as InvalidToken.
 */
#include "platform/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>

namespace fernet {
namespace {

// The first byte of every token; any other value is refused before the MAC is even computed.
constexpr std::uint8_t kVersion = 0x80;
// So the time starts at byte 1, the initialisation vector at byte 9 and the ciphertext at byte 25.
constexpr std::size_t kHeaderSize = 1 + 8 + 16;  // version, time, initialisation vector
constexpr std::size_t kMacSize = 32;
// PKCS7 padding always adds 1 to 16 bytes, so even an empty plaintext encrypts to one whole block.
constexpr std::size_t kBlockSize = 16;

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The reverse of kAlphabet, e.g. 'a' gives 26 and '9' gives 61; -1 for anything outside it,
// including '=' and the '+' and '/' of standard base64.
int alphabet_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Lets unique_ptr free the cipher context on every path out of aes_128_cbc, the nullopt returns
// and throws included.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Keyed with the 16-byte signing half; a failed call or a MAC of any other length throws rather
// than returning a short value.
std::array<std::uint8_t, kMacSize> hmac_sha256(const std::array<std::uint8_t, 16>& key, std::string_view data) {
    std::array<std::uint8_t, kMacSize> mac{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(data), data.size(), mac.data(),
              &length) ||
        length != kMacSize)
        throw std::runtime_error("HMAC-SHA256 failed");
    return mac;
}

// AES-128-CBC with PKCS7 padding; `encrypt` false decrypts. Nullopt when OpenSSL refuses
// (on decryption: a length that is no whole number of blocks, or bad padding).
std::optional<std::string> aes_128_cbc(bool encrypt, const std::array<std::uint8_t, 16>& key, const std::uint8_t* iv,
                                       std::string_view input) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) throw std::runtime_error("cannot allocate a cipher context");
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("cannot set up AES-128-CBC");
    // One block of headroom because encryption pads, e.g. 20 bytes in give 32 out; decryption
    // never yields more than it was given, and the string is cut to what OpenSSL wrote.
    std::string output(input.size() + kBlockSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    int final_written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, bytes_of(input), static_cast<int>(input.size())) != 1)
        return std::nullopt;
    // On encryption this writes the padded last block; on decryption it checks and strips the
    // padding, failing here when the padding is bad.
    if (EVP_CipherFinal_ex(context.get(), out + written, &final_written) != 1) return std::nullopt;
    output.resize(static_cast<std::size_t>(written + final_written));
    return output;
}

}  // namespace

std::string urlsafe_b64encode(std::string_view bytes) {
    std::string text;
    // Four characters for each started group of three bytes: 5 bytes reserve 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += kAlphabet[group & 63];
    }
    // One or two leftover bytes become two or three characters plus "=" padding; e.g. the single
    // byte 0xFF gives "_w==".
    std::size_t left = bytes.size() - i;
    if (left == 1) {
        std::uint32_t group = std::uint8_t(bytes[i]) << 16;
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += "==";
    } else if (left == 2) {
        std::uint32_t group = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += kAlphabet[(group >> 6) & 63];
        text += '=';
    }
    return text;
}

std::optional<std::string> urlsafe_b64decode(std::string_view text) {
    // Padding is required, so 43 characters are refused; an empty text decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last_group = i + 4 == text.size();
        int padding = 0;
        // "xx==" gives 2 and "xxx=" gives 1; a "=" anywhere else, or in an earlier group, reaches
        // alphabet_index and is refused.
        if (last_group) padding = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
        std::uint32_t group = 0;
        for (int j = 0; j < 4; ++j) {
            int value = j >= 4 - padding ? 0 : alphabet_index(text[i + j]);
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Bits below the last whole byte must be zero, so each byte string has one text.
        if ((padding == 1 && (group & 0xff)) || (padding == 2 && (group & 0xffff))) return std::nullopt;
        // Two padding characters leave one byte, one leaves two, none leaves three.
        bytes += static_cast<char>((group >> 16) & 0xff);
        if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xff);
        if (padding < 1) bytes += static_cast<char>(group & 0xff);
    }
    return bytes;
}

std::string generate_key() {
    std::array<unsigned char, 32> key{};
    // A failure throws instead of encoding unfilled bytes as a key.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) throw std::runtime_error("no random bytes for a key");
    return urlsafe_b64encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

Fernet::Fernet(std::string_view key_text) {
    auto key = urlsafe_b64decode(key_text);
    // Only 44 characters ending in a single "=" decode to 32 bytes; without padding they give 33
    // and with "==" 31, and both are refused.
    if (!key || key->size() != 32) throw InvalidKey("a Fernet key must be 32 bytes of URL-safe base64 (44 characters)");
    // The first 16 bytes sign and the last 16 encrypt, the split decrypt relies on.
    std::copy(key->begin(), key->begin() + 16, signing_key_.begin());
    std::copy(key->begin() + 16, key->end(), encryption_key_.begin());
}

std::string Fernet::encrypt(std::string_view plaintext) const {
    Iv iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) throw std::runtime_error("no random bytes for a token");
    // Whole seconds of the system clock since the Unix epoch, stored as the token's time.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return encrypt_at(plaintext, static_cast<std::uint64_t>(seconds.count()), iv);
}

std::string Fernet::encrypt_at(std::string_view plaintext, std::uint64_t unix_time, const Iv& iv) const {
    std::string token;
    token += static_cast<char>(kVersion);
    // Eight bytes, most significant first: shifts 56, 48, ... down to 0.
    for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((unix_time >> shift) & 0xff);
    token.append(reinterpret_cast<const char*>(iv.data()), iv.size());
    auto ciphertext = aes_128_cbc(true, encryption_key_, iv.data(), plaintext);
    if (!ciphertext) throw std::runtime_error("AES-128-CBC encryption failed");
    token += *ciphertext;
    // The MAC covers version, time, vector and ciphertext, the same range that decrypt recomputes.
    auto mac = hmac_sha256(signing_key_, token);
    token.append(reinterpret_cast<const char*>(mac.data()), mac.size());
    return urlsafe_b64encode(token);
}

std::string Fernet::decrypt(std::string_view token) const {
    auto data = urlsafe_b64decode(token);
    if (!data) throw InvalidToken("not URL-safe base64");
    if (data->empty() || std::uint8_t((*data)[0]) != kVersion) throw InvalidToken("not a version 0x80 token");
    // At least 25 header bytes, one block and the 32-byte MAC: 73 bytes.
    if (data->size() < kHeaderSize + kBlockSize + kMacSize) throw InvalidToken("token too short");

    std::string_view signed_part(data->data(), data->size() - kMacSize);
    auto expected = hmac_sha256(signing_key_, signed_part);
    // CRYPTO_memcmp takes the same time wherever the bytes differ; nothing is decrypted until the
    // MAC matches.
    if (CRYPTO_memcmp(expected.data(), data->data() + signed_part.size(), kMacSize) != 0)
        throw InvalidToken("authentication failed (damaged, or made under another key)");

    // Just past the version byte and the eight time bytes.
    auto iv = reinterpret_cast<const std::uint8_t*>(data->data() + 9);
    std::string_view ciphertext = signed_part.substr(kHeaderSize);
    // Caught before OpenSSL sees it, so it is reported with its own reason rather than as bad
    // padding.
    if (ciphertext.size() % kBlockSize != 0) throw InvalidToken("ciphertext is no whole number of blocks");
    auto plaintext = aes_128_cbc(false, encryption_key_, iv, ciphertext);
    if (!plaintext) throw InvalidToken("bad padding");
    return *plaintext;
}

}  // namespace fernet
