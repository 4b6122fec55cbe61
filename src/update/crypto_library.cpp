/*
 * Builds one process-wide table of libcrypto functions. It is a function-local static, constructed
 * on the first call, whose loader fills the pointers that the list below names.
 */
#include "update/crypto_library.h"

#include "core/lazy_library.h"

// One name serves both the ELF note and the loader, so the two cannot disagree.
#define CRYPTO_SONAME "libcrypto.so.3"

// Records in the binary, by the ELF dlopen note convention, that the updater loads this library at
// run time as a recommended dependency.
ELF_NOTE_DLOPEN("update", "Checking the SHA-256 digest and Ed25519 signature of an update",
                "recommended", CRYPTO_SONAME);

namespace corvanta::update {

Result<const CryptoLibrary*> crypto_library() {
    static LazyLibrary<CryptoLibrary> library(CRYPTO_SONAME, [](CryptoLibrary& t) {
        // All 26 CryptoLibrary fields appear here; a field left out would keep its nullptr.
        return std::vector{
            LIBRARY_SYMBOL(t, EVP_Digest),
            LIBRARY_SYMBOL(t, EVP_sha256),
            LIBRARY_SYMBOL(t, EVP_PKEY_new_raw_public_key),
            LIBRARY_SYMBOL(t, EVP_PKEY_free),
            LIBRARY_SYMBOL(t, EVP_MD_CTX_new),
            LIBRARY_SYMBOL(t, EVP_MD_CTX_free),
            LIBRARY_SYMBOL(t, EVP_DigestVerifyInit),
            LIBRARY_SYMBOL(t, EVP_DigestVerify),
            LIBRARY_SYMBOL(t, BN_CTX_new),
            LIBRARY_SYMBOL(t, BN_CTX_free),
            LIBRARY_SYMBOL(t, BN_new),
            LIBRARY_SYMBOL(t, BN_free),
            LIBRARY_SYMBOL(t, BN_dec2bn),
            LIBRARY_SYMBOL(t, BN_lebin2bn),
            LIBRARY_SYMBOL(t, BN_cmp),
            LIBRARY_SYMBOL(t, BN_is_zero),
            LIBRARY_SYMBOL(t, BN_value_one),
            LIBRARY_SYMBOL(t, BN_mod_sqr),
            LIBRARY_SYMBOL(t, BN_mod_sub),
            LIBRARY_SYMBOL(t, BN_mod_mul),
            LIBRARY_SYMBOL(t, BN_mod_add),
            LIBRARY_SYMBOL(t, BN_mod_inverse),
            LIBRARY_SYMBOL(t, BN_mod_sqrt),
            LIBRARY_SYMBOL(t, ERR_get_error),
            LIBRARY_SYMBOL(t, ERR_error_string_n),
            LIBRARY_SYMBOL(t, ERR_clear_error),
        };
    });
    return library.get();
}

}  // namespace corvanta::update
