/*
 * Covers the signing helpers: lower-case SHA-256 hex, Ed25519 verification on published vectors
 * and altered inputs, decoding of public-key points, the order in which verify_manifest reports
 * its failures, and the built-in update key. Small helpers turn hex text into the fixed-size
 * arrays the verifier takes.
 */
#include "update/signature.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/base64.h"
#include "update/update_check.h"
#include "update_fixture.h"

namespace corvanta::update {
namespace {

// Reads two characters at a time as one base-16 byte. A trailing odd character is dropped, so
// "ab1" gives one byte, 0xab. std::stoi throws on text that is not hex.
std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::array<std::uint8_t, 32> key_bytes(std::string_view hex_text) {
    // Zero initialisation leaves any bytes the hex text does not reach at zero.
    std::array<std::uint8_t, 32> key{};
    auto bytes = hex(hex_text);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::array<std::uint8_t, 64> signature_bytes(std::string_view hex_text) {
    std::array<std::uint8_t, 64> signature{};
    auto bytes = hex(hex_text);
    std::copy(bytes.begin(), bytes.end(), signature.begin());
    return signature;
}

// RFC 8032, section 7.1, TEST 1 and TEST 2.
constexpr std::string_view KEY1 =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view SIGNATURE1 =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6b"
    "d25bf5f0595bbe24655141438e7a100b";
constexpr std::string_view KEY2 =
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
constexpr std::string_view SIGNATURE2 =
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d"
    "8c"
    "387b2eaeb4302aeeb00d291612bb0c00";

TEST(Sha256Hex, IsLowerCaseHex) {
    // Known digests of "" and "abc" fix the output at 64 lower-case characters.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(VerifyEd25519, AcceptsTheRfcVectorsAndNothingAltered) {
    const auto key1 = key_bytes(KEY1), key2 = key_bytes(KEY2);
    const auto sig1 = signature_bytes(SIGNATURE1), sig2 = signature_bytes(SIGNATURE2);
    // Each key verifies its own signature over its own message.
    EXPECT_EQ(verify_ed25519(key1, sig1, ""), true);
    EXPECT_EQ(verify_ed25519(key2, sig2, "\x72"), true);

    // A changed message, the other key or a single flipped bit each fail.
    EXPECT_EQ(verify_ed25519(key1, sig1, "\x72"), false);
    EXPECT_EQ(verify_ed25519(key2, sig1, ""), false);
    auto flipped = sig2;
    // Byte 10 lies in the first 32 bytes, the R half of the signature.
    flipped[10] ^= 0x01;
    EXPECT_EQ(verify_ed25519(key2, flipped, "\x72"), false);
}

TEST(VerifyEd25519, RefusesAnSAtOrAboveTheGroupOrder) {
    // S + L makes the same point, so only the range check can refuse it.
    constexpr std::array<std::uint8_t, 32> ORDER = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                    0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
    auto signature = signature_bytes(SIGNATURE1);
    // Adds the table to S, which is stored little-endian in bytes 32 to 63, one byte at a time.
    // Each byte keeps the low 8 bits of its sum and passes the rest on as carry.
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + ORDER[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    // A zero final carry means the sum still fits in 32 bytes, so only S's value has changed.
    ASSERT_EQ(carry, 0u);
    EXPECT_EQ(verify_ed25519(key_bytes(KEY1), signature, ""), false);
}

TEST(VerifyEd25519, IsTheCofactorlessCheckWithoutSmallOrderRefusals) {
    // The neutral point as key, R the neutral point and S = 0: [0]B - [k]A encodes as R for every
    // message. A strict verifier refuses this small-order key; the plain check accepts it.
    const auto neutral =
        key_bytes("0100000000000000000000000000000000000000000000000000000000000000");
    // The neutral key passes the key check, so acceptance below comes from the verification
    // itself.
    ASSERT_TRUE(check_ed25519_public_key(neutral));
    std::array<std::uint8_t, 64> signature{};
    // With byte 0 set to 0x01 and the rest zero, R gets the same encoding as the key above, and
    // the zero upper half is S.
    signature[0] = 0x01;
    EXPECT_EQ(verify_ed25519(neutral, signature, "corvanta 9.9.9 anything"), true);
}

TEST(CheckEd25519PublicKey, DecodesPointsAsRfc8032Does) {
    // Encodings are little-endian y, with the top bit of the last byte holding x's sign.
    const std::pair<std::string_view, bool> cases[] = {
        {KEY1, true},
        {KEY2, true},
        {"0100000000000000000000000000000000000000000000000000000000000000", true},
        // y = 2 has no x on the curve.
        {"0200000000000000000000000000000000000000000000000000000000000000", false},
        // y = p and y = p + 1: encodings at or above the field prime.
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
        // The neutral point with the sign bit of x set, though x = 0.
        {"0100000000000000000000000000000000000000000000000000000000000080", false},
    };
    for (const auto& [key, valid] : cases) {
        auto checked = check_ed25519_public_key(key_bytes(key));
        EXPECT_EQ(static_cast<bool>(checked), valid) << key;
        if (!checked) {
            // Every refused key gets this one text, whatever the reason.
            EXPECT_EQ(checked.error().text(), "Ed25519 public key: not a point of the curve");
        }
    }
}

TEST(VerifyManifest, FailsInTheOrderOfItsStepsWithTheirTexts) {
    using testing::signed_latest;
    using testing::signer_public_key;
    // The fixture signs a manifest for the given version and program bytes; the result must verify
    // with the fixture's public key.
    const Latest good = signed_latest("0.4.0", "program bytes");
    const std::string key = signer_public_key();
    ASSERT_TRUE(verify_manifest(good, key));

    Latest upper = good;
    // Re-signing the upper-case digest still verifies, because verify_manifest checks the digest
    // string exactly as it appears, without changing its case.
    for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper.signature = testing::sign_message(signed_message(upper.version, upper.sha256));
    EXPECT_TRUE(verify_manifest(upper, key)) << "the digest is signed as written";

    auto with = [&](auto change) {
        Latest latest = good;
        change(latest);
        return latest;
    };
    // short_key decodes to 31 bytes, one short of a key. y2_key decodes to 32 bytes that are no
    // curve point.
    const std::string short_key = base64_encode(std::string(31, 'k'));
    const std::string y2_key = base64_encode(std::string("\x02") + std::string(31, '\0'));
    struct Case {
        Latest latest;
        std::string key;
        std::string error;
    };
    // The checks run in a fixed order: key base64, key length, key point, signature base64,
    // signature length, signature match. The first key lacks padding, so its length is no multiple
    // of 4. A 64-byte signature encodes to 88 characters, so dropping two leaves 86, which fails
    // the same way.
    const Case cases[] = {
        {good, "3f4wcdAfeKMPOLQ9zyOXL3ihmTqJKmRrQKbFMJqVta0",
         "base64: length is not a multiple of 4"},
        {good, short_key, "公開鍵の長さが違います"},
        {good, y2_key, "Ed25519 public key: not a point of the curve"},
        // The key errors come first, even with a broken signature.
        {with([](Latest& l) { l.signature = "!"; }), short_key, "公開鍵の長さが違います"},
        {with([](Latest& l) { l.signature.resize(l.signature.size() - 2); }), key,
         "base64: length is not a multiple of 4"},
        {with([](Latest& l) { l.signature = base64_encode(std::string(63, 's')); }), key,
         "署名の長さが違います"},
        {with([](Latest& l) { l.signature = base64_encode(std::string(65, 's')); }), key,
         "署名の長さが違います"},
        {with([](Latest& l) { l.version = "v0.4.0"; }), key, "署名が一致しません"},
        {with([&](Latest& l) { l.sha256 = upper.sha256; }), key, "署名が一致しません"},
        {with([](Latest& l) { l.signature = base64_encode(std::string(64, '\0')); }), key,
         "署名が一致しません"},
    };
    for (const Case& c : cases) {
        auto verified = verify_manifest(c.latest, c.key);
        // ASSERT stops the test at the first manifest that unexpectedly verifies.
        ASSERT_FALSE(verified) << c.error;
        EXPECT_EQ(verified.error().text(), c.error);
    }
}

TEST(UpdatePublicKey, IsAPointOfTheCurve) {
    auto key = base64_decode_strict(UPDATE_PUBLIC_KEY);
    ASSERT_TRUE(key) << key.error().text();
    // The span below assumes 32 bytes, so the size is asserted first.
    ASSERT_EQ(key->size(), ED25519_KEY_SIZE);
    EXPECT_TRUE(check_ed25519_public_key(std::span<const std::uint8_t, 32>(key->data(), 32)));
}

}  // namespace
}  // namespace corvanta::update
