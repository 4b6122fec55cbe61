/*
 * Declares the table of libcrypto entry points that the updater calls through, one pointer per
 * function, and the accessor that hands it out.
 */
#pragma once

// OpenSSL's libcrypto, for the updater's SHA-256 and Ed25519 checks: its table of functions,
// opened from the system's libssl3 on the first check (core/lazy_library.h).

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/result.h"

namespace corvanta::update {

// Each field takes its type from OpenSSL's own declaration, so calls through the table are checked
// against the headers' signatures while nothing links to those names. Every pointer starts null
// until a loader fills it.
struct CryptoLibrary {
    decltype(&::EVP_Digest) EVP_Digest = nullptr;
    decltype(&::EVP_sha256) EVP_sha256 = nullptr;
    decltype(&::EVP_PKEY_new_raw_public_key) EVP_PKEY_new_raw_public_key = nullptr;
    decltype(&::EVP_PKEY_free) EVP_PKEY_free = nullptr;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
    decltype(&::EVP_DigestVerifyInit) EVP_DigestVerifyInit = nullptr;
    decltype(&::EVP_DigestVerify) EVP_DigestVerify = nullptr;
    decltype(&::BN_CTX_new) BN_CTX_new = nullptr;
    decltype(&::BN_CTX_free) BN_CTX_free = nullptr;
    decltype(&::BN_new) BN_new = nullptr;
    decltype(&::BN_free) BN_free = nullptr;
    decltype(&::BN_dec2bn) BN_dec2bn = nullptr;
    decltype(&::BN_lebin2bn) BN_lebin2bn = nullptr;
    decltype(&::BN_cmp) BN_cmp = nullptr;
    decltype(&::BN_is_zero) BN_is_zero = nullptr;
    decltype(&::BN_value_one) BN_value_one = nullptr;
    decltype(&::BN_mod_sqr) BN_mod_sqr = nullptr;
    decltype(&::BN_mod_sub) BN_mod_sub = nullptr;
    decltype(&::BN_mod_mul) BN_mod_mul = nullptr;
    decltype(&::BN_mod_add) BN_mod_add = nullptr;
    decltype(&::BN_mod_inverse) BN_mod_inverse = nullptr;
    decltype(&::BN_mod_sqrt) BN_mod_sqrt = nullptr;
    decltype(&::ERR_get_error) ERR_get_error = nullptr;
    decltype(&::ERR_error_string_n) ERR_error_string_n = nullptr;
    decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
};

// Gives the one table shared by every caller, or the loader's error; callers go through the
// returned pointer, not the OpenSSL names.
Result<const CryptoLibrary*> crypto_library();

}  // namespace corvanta::update
