#include "update/signature.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace corvanta::update {
namespace {

struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

constexpr std::string_view kNotAPoint = "Ed25519 public key: not a point of the curve";

Bn bn_from_dec(const char* text) {
    BIGNUM* n = nullptr;
    BN_dec2bn(&n, text);
    return Bn(n);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned char b : digest) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0F];
    }
    return text;
}

// OpenSSL takes any 32 bytes as a raw key and decodes the point only while it verifies, more
// leniently than RFC 8032 (y is reduced modulo p, and x = 0 with the sign bit set passes), so the
// decoding is checked here on its own, with the curve equation over big numbers.
Status check_ed25519_public_key(std::span<const std::uint8_t, ED25519_KEY_SIZE> key) {
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    // p = 2^255 - 19 and d = -121665 / 121666 mod p.
    Bn p = bn_from_dec(
        "57896044618658097711785492504343953926634992332820282019728792003956564819949");
    Bn d = bn_from_dec(
        "37095705934669439343138083508754565189542113879843219016388785533085940283555");
    Bn y(BN_new()), yy(BN_new()), u(BN_new()), v(BN_new()), v_inverse(BN_new()), xx(BN_new());
    if (!ctx || !p || !d || !y || !yy || !u || !v || !v_inverse || !xx)
        return fail("Ed25519 public key: out of memory");

    std::array<std::uint8_t, ED25519_KEY_SIZE> y_bytes{};
    std::copy(key.begin(), key.end(), y_bytes.begin());
    const bool x_odd = (y_bytes[31] & 0x80) != 0;
    y_bytes[31] &= 0x7F;
    BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y.get());
    if (BN_cmp(y.get(), p.get()) >= 0) return fail(std::string(kNotAPoint));

    // x^2 = (y^2 - 1) / (d y^2 + 1); the denominator is never zero since d is not a square.
    BN_mod_sqr(yy.get(), y.get(), p.get(), ctx.get());
    BN_mod_sub(u.get(), yy.get(), BN_value_one(), p.get(), ctx.get());
    BN_mod_mul(v.get(), d.get(), yy.get(), p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), ctx.get());
    if (!BN_mod_inverse(v_inverse.get(), v.get(), p.get(), ctx.get()))
        return fail(std::string(kNotAPoint));
    BN_mod_mul(xx.get(), u.get(), v_inverse.get(), p.get(), ctx.get());

    if (BN_is_zero(xx.get())) {
        if (x_odd) return fail(std::string(kNotAPoint));
        return {};
    }
    Bn x(BN_mod_sqrt(nullptr, xx.get(), p.get(), ctx.get()));
    if (!x) {
        ERR_clear_error();  // "not a square" is queued as an error
        return fail(std::string(kNotAPoint));
    }
    return {};
}

bool verify_ed25519(std::span<const std::uint8_t, ED25519_KEY_SIZE> key,
                    std::span<const std::uint8_t, ED25519_SIGNATURE_SIZE> signature,
                    std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    bool valid = pkey && md &&
                 EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                 EVP_DigestVerify(md.get(), signature.data(), signature.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size()) == 1;
    ERR_clear_error();
    return valid;
}

}  // namespace corvanta::update
