// The functions of OpenSSL's libcrypto the program calls, each calling the library's own, which
// is loaded on the first of them (see base/lazy_library.hpp).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "base/lazy_library.hpp"

// The prototypes come from the headers at compile time but the code comes from a library opened by
// name at run time, so the linker cannot notice a mismatch between them. This stops a build
// against headers of another major version; the number here and the file name below must change
// together.
static_assert(OPENSSL_VERSION_MAJOR == 3, "libcrypto.so.3 is the library of OpenSSL 3");

namespace {

// Shared by all the forwarding functions below, and private to this source file. The name includes
// the major version, so it selects a library with the binary interface these prototypes describe.
vt::LazyLibrary libcrypto("libcrypto.so.3");

}  // namespace

extern "C" {

// Each entry gives the library object, return type, function name, parameter list and the
// arguments to pass on, which must name the parameters in the same order. The signatures have to
// agree with the OpenSSL headers included above, since those already declare the same C functions.
// Code such as seal and open calls these names as usual and needs no knowledge of the loading.
// When the program starts using another libcrypto function, add an entry for it here; one without
// parameters is written with (void) and (), as EVP_sha256 is.
VT_LAZY_FUNCTION(libcrypto, int, CRYPTO_memcmp, (const void* a, const void* b, size_t len),
                 (a, b, len))
VT_LAZY_FUNCTION(libcrypto, void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
VT_LAZY_FUNCTION(libcrypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
VT_LAZY_FUNCTION(libcrypto, unsigned char*, SHA256,
                 (const unsigned char* d, size_t n, unsigned char* md), (d, n, md))
VT_LAZY_FUNCTION(libcrypto, const EVP_MD*, EVP_sha256, (void), ())
VT_LAZY_FUNCTION(libcrypto, unsigned char*, HMAC,
                 (const EVP_MD* md, const void* key, int key_len, const unsigned char* data,
                  size_t data_len, unsigned char* out, unsigned int* out_len),
                 (md, key, key_len, data, data_len, out, out_len))
VT_LAZY_FUNCTION(libcrypto, const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())
VT_LAZY_FUNCTION(libcrypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
VT_LAZY_FUNCTION(libcrypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * ctx), (ctx))
VT_LAZY_FUNCTION(libcrypto, int, EVP_CIPHER_CTX_ctrl,
                 (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr), (ctx, type, arg, ptr))
VT_LAZY_FUNCTION(libcrypto, int, EVP_EncryptInit_ex,
                 (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                  const unsigned char* key, const unsigned char* iv),
                 (ctx, cipher, impl, key, iv))
VT_LAZY_FUNCTION(libcrypto, int, EVP_EncryptUpdate,
                 (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in,
                  int inl),
                 (ctx, out, outl, in, inl))
VT_LAZY_FUNCTION(libcrypto, int, EVP_EncryptFinal_ex,
                 (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))
VT_LAZY_FUNCTION(libcrypto, int, EVP_DecryptInit_ex,
                 (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl,
                  const unsigned char* key, const unsigned char* iv),
                 (ctx, cipher, impl, key, iv))
VT_LAZY_FUNCTION(libcrypto, int, EVP_DecryptUpdate,
                 (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in,
                  int inl),
                 (ctx, out, outl, in, inl))
VT_LAZY_FUNCTION(libcrypto, int, EVP_DecryptFinal_ex,
                 (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))

}  // extern "C"
