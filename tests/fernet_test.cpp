/*
 * Tests the Fernet token cipher and its url-safe base64 helpers. Reference tokens from a JSON data
 * file must decrypt or be refused as their cases say, and the first case must be reproduced
 * exactly from a fixed time and IV. Fresh tokens must round-trip and differ from each other. Keys
 * and base64 text are held to a strict format.
 */
#include "platform/fernet.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// The file is read again on each call; every case carries "secret", "token", "valid", "plaintext"
// and "desc", and "desc" labels a failure.
nlohmann::json reference_cases() {
    return nlohmann::json::parse(test_support::read_file(test_support::data_file("fernet_tokens.json")))["cases"];
}

// Tokens made by other implementations read here, whatever their time; the others are refused.
TEST(Fernet, ReferenceTokensDecryptOrAreRefused) {
    for (const auto& item : reference_cases()) {
        const fernet::Fernet cipher(item["secret"].get<std::string>());
        const std::string token = item["token"];
        // A case marked invalid must fail with InvalidToken rather than yield any text, so no
        // other exception or silent result passes.
        if (item["valid"].get<bool>()) {
            EXPECT_EQ(cipher.decrypt(token), item["plaintext"].get<std::string>()) << item["desc"];
        } else {
            EXPECT_THROW(cipher.decrypt(token), fernet::InvalidToken) << item["desc"];
        }
    }
}

// Our tokens read elsewhere: with the published vector's time and IV we write its exact bytes.
TEST(Fernet, WritesThePublishedVectorByteForByte) {
    // This uses the first case's secret and token, and expects "hello" to be its plaintext.
    const auto published = reference_cases()[0];
    const fernet::Fernet cipher(published["secret"].get<std::string>());
    fernet::Iv iv{};
    // The IV is filled with the bytes 0, 1, 2 and so on up to its size minus one, so the written
    // token depends on nothing random.
    for (std::uint8_t i = 0; i < iv.size(); ++i) iv[i] = i;
    EXPECT_EQ(cipher.encrypt_at("hello", 499162800, iv), published["token"].get<std::string>());
}

TEST(Fernet, FreshTokensDifferAndRoundTrip) {
    const fernet::Fernet cipher(fernet::generate_key());
    // The plaintext holds a JSON escape, a newline and the raw bytes 0x01 and 0xff, so the round
    // trip must keep arbitrary bytes and not just text.
    const std::string plaintext = "{\"name\": \"Zo\\u00eb\"}\n\x01\xff";
    const std::string first = cipher.encrypt(plaintext);
    const std::string second = cipher.encrypt(plaintext);
    // Two encryptions of one plaintext must give distinct tokens, yet each must decrypt back to
    // the same text.
    EXPECT_NE(first, second);
    EXPECT_EQ(cipher.decrypt(first), plaintext);
    EXPECT_EQ(cipher.decrypt(second), plaintext);
    // A token may use only the url-safe alphabet and '=' padding, so it can go into text and URLs
    // without escaping.
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos);
    // A token is tied to its key: a different generated key must refuse it instead of producing
    // garbage.
    EXPECT_THROW(fernet::Fernet(fernet::generate_key()).decrypt(first), fernet::InvalidToken);
}

TEST(Fernet, KeysMustBe32BytesOfUrlSafeBase64) {
    const char* bad_keys[] = {
        "",
        "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4",    // padding missing
        "cw/0x689RpI+jtRR7oE8h/eQsKImvJapLeSbXpwF4e4=",   // standard alphabet
        "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4= ",  // trailing blank
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",   // 31 bytes
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",  // 36 bytes
    };
    // The key is quoted in the failure message so that an empty key or a trailing blank can be
    // seen.
    for (const char* key : bad_keys) EXPECT_THROW(fernet::Fernet{key}, fernet::InvalidKey) << "'" << key << "'";
    EXPECT_NO_THROW(fernet::Fernet{test_support::kTestSettingsKey});
    // Thirty-two bytes take 11 base64 groups of 4 characters, so a generated key is 44 characters
    // long, the last of them padding.
    EXPECT_EQ(fernet::generate_key().size(), 44u);
}

TEST(Fernet, Base64IsStrictAndRoundTrips) {
    // Lengths 0 to 4 cover every padding case: no output, two '=', one '=', no '=', and a second
    // group.
    for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\xfb\xff"}) {
        auto text = fernet::urlsafe_b64encode(bytes);
        EXPECT_EQ(fernet::urlsafe_b64decode(text), bytes) << text;
    }
    // These two bytes were picked so that the output uses '-' and '_', the characters where the
    // url-safe alphabet differs.
    EXPECT_EQ(fernet::urlsafe_b64encode("\xfb\xff"), "-_8=");
    // The decoder returns an empty optional rather than throwing. It refuses bad lengths,
    // misplaced or excess padding, data after padding, unused bits that are set, and the standard
    // alphabet's '+' and '/'.
    for (const char* bad : {"A", "AB=", "A===", "AB=C", "AQ==AQ==", "AR==", "+/8="})
        EXPECT_FALSE(fernet::urlsafe_b64decode(bad)) << bad;
}

}  // namespace
