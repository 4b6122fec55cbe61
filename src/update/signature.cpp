#include "update/signature.h"

#include <fmt/format.h>

#include <array>
#include <memory>

#include "update/crypto_library.h"

namespace corvanta::update {
namespace {

// The reason OpenSSL gives for the failure of `step`, taken off its error queue.
std::string openssl_failure(const CryptoLibrary& ssl, std::string_view step) {
    const unsigned long code = ssl.ERR_get_error();
    ssl.ERR_clear_error();
    if (code == 0) return fmt::format("OpenSSL: {} failed", step);
    char text[256] = {};
    ssl.ERR_error_string_n(code, text, sizeof text);
    return fmt::format("OpenSSL: {}: {}", step, text);
}

}  // namespace

Result<std::string> sha256_hex(std::string_view bytes) {
    const CryptoLibrary& ssl = *TRY(crypto_library());
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (ssl.EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, ssl.EVP_sha256(),
                       nullptr) != 1 ||
        length != digest.size())
        return fail(openssl_failure(ssl, "SHA-256"));
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned char b : digest) {
        text += HEX[b >> 4];
        text += HEX[b & 0x0F];
    }
    return text;
}

// OpenSSL takes any 32 bytes as a raw key and decodes the point only while it verifies, more
// leniently than RFC 8032 (y is reduced modulo p, and x = 0 with the sign bit set passes), so the
// decoding is checked here on its own, with the curve equation over big numbers.
Status check_ed25519_public_key(std::span<const std::uint8_t, ED25519_KEY_SIZE> key) {
    const CryptoLibrary& ssl = *TRY(crypto_library());
    using Bn = std::unique_ptr<BIGNUM, decltype(ssl.BN_free)>;
    const auto make = [&] { return Bn(ssl.BN_new(), ssl.BN_free); };
    const auto from_dec = [&](const char* text) {
        BIGNUM* n = nullptr;
        ssl.BN_dec2bn(&n, text);
        return Bn(n, ssl.BN_free);
    };
    std::unique_ptr<BN_CTX, decltype(ssl.BN_CTX_free)> ctx(ssl.BN_CTX_new(), ssl.BN_CTX_free);
    // p = 2^255 - 19 and d = -121665 / 121666 mod p.
    Bn p =
        from_dec("57896044618658097711785492504343953926634992332820282019728792003956564819949");
    Bn d =
        from_dec("37095705934669439343138083508754565189542113879843219016388785533085940283555");
    Bn y = make(), yy = make(), u = make(), v = make(), v_inverse = make(), xx = make();
    if (!ctx || !p || !d || !y || !yy || !u || !v || !v_inverse || !xx)
        return fail("Ed25519 public key: out of memory");

    std::array<std::uint8_t, ED25519_KEY_SIZE> y_bytes{};
    std::copy(key.begin(), key.end(), y_bytes.begin());
    const bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;
    if (!ssl.BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get()))
        return fail(openssl_failure(ssl, "Ed25519 public key"));
    if (ssl.BN_cmp(y.get(), p.get()) >= 0) return fail(std::string(NOT_A_POINT_TEXT));

    // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator is never zero since d is not a square.
    BN_CTX* c = ctx.get();
    if (!ssl.BN_mod_sqr(yy.get(), y.get(), p.get(), c) ||
        !ssl.BN_mod_sub(u.get(), yy.get(), ssl.BN_value_one(), p.get(), c) ||
        !ssl.BN_mod_mul(v.get(), d.get(), yy.get(), p.get(), c) ||
        !ssl.BN_mod_add(v.get(), v.get(), ssl.BN_value_one(), p.get(), c))
        return fail(openssl_failure(ssl, "Ed25519 public key"));
    if (!ssl.BN_mod_inverse(v_inverse.get(), v.get(), p.get(), c)) {
        ssl.ERR_clear_error();
        return fail(std::string(NOT_A_POINT_TEXT));
    }
    if (!ssl.BN_mod_mul(xx.get(), u.get(), v_inverse.get(), p.get(), c))
        return fail(openssl_failure(ssl, "Ed25519 public key"));

    if (ssl.BN_is_zero(xx.get())) {
        if (x_odd) return fail(std::string(NOT_A_POINT_TEXT));
        return {};
    }
    Bn x(ssl.BN_mod_sqrt(nullptr, xx.get(), p.get(), c), ssl.BN_free);
    if (!x) {
        ssl.ERR_clear_error();  // "not a square" is queued as an error
        return fail(std::string(NOT_A_POINT_TEXT));
    }
    return {};
}

Result<bool> verify_ed25519(std::span<const std::uint8_t, ED25519_KEY_SIZE> key,
                            std::span<const std::uint8_t, ED25519_SIGNATURE_SIZE> signature,
                            std::string_view message) {
    const CryptoLibrary& ssl = *TRY(crypto_library());
    std::unique_ptr<EVP_PKEY, decltype(ssl.EVP_PKEY_free)> pkey(
        ssl.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        ssl.EVP_PKEY_free);
    if (!pkey) return fail(openssl_failure(ssl, "Ed25519 key"));
    std::unique_ptr<EVP_MD_CTX, decltype(ssl.EVP_MD_CTX_free)> md(ssl.EVP_MD_CTX_new(),
                                                                  ssl.EVP_MD_CTX_free);
    if (!md || ssl.EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return fail(openssl_failure(ssl, "Ed25519 verification"));
    // 1 is a valid signature, 0 a wrong one; anything else is a failure to verify at all.
    const int verified = ssl.EVP_DigestVerify(
        md.get(), signature.data(), signature.size(),
        reinterpret_cast<const unsigned char*>(message.data()), message.size());
    if (verified < 0) return fail(openssl_failure(ssl, "Ed25519 verification"));
    ssl.ERR_clear_error();
    return verified == 1;
}

}  // namespace corvanta::update
