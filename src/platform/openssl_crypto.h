#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

// OpenSSL's crypto library, loaded at its first use instead of with the
// program: the first window needs none of it, and a cold start would read it
// from disk (several MB, all its relocations resolved at load) before that
// window. Call through api(): OpenSslCrypto::api().EVP_EncryptUpdate(...).
namespace OpenSslCrypto {

#define VIRELO_OPENSSL_FUNCTIONS(X)                                                                                    \
    X(ERR_clear_error)                                                                                                 \
    X(ERR_error_string_n)                                                                                              \
    X(ERR_get_error)                                                                                                   \
    X(EVP_CIPHER_CTX_free)                                                                                             \
    X(EVP_CIPHER_CTX_new)                                                                                              \
    X(EVP_DigestVerify)                                                                                                \
    X(EVP_DigestVerifyInit)                                                                                            \
    X(EVP_EncryptInit_ex)                                                                                              \
    X(EVP_EncryptUpdate)                                                                                               \
    X(EVP_MD_CTX_free)                                                                                                 \
    X(EVP_MD_CTX_new)                                                                                                  \
    X(EVP_PKEY_free)                                                                                                   \
    X(EVP_PKEY_new_raw_public_key)                                                                                     \
    X(EVP_aes_256_ctr)                                                                                                 \
    X(RAND_bytes)                                                                                                      \
    X(SHA256)

struct Api {
#define VIRELO_OPENSSL_SLOT(name) decltype(&::name) name = nullptr;
    VIRELO_OPENSSL_FUNCTIONS(VIRELO_OPENSSL_SLOT)
#undef VIRELO_OPENSSL_SLOT
};

// The functions, the library loaded on the first call (from any thread; it
// stays loaded). Throws AppError, in French, when it cannot be loaded; the
// loader's own words go to the log.
const Api &api();

} // namespace OpenSslCrypto
