// Hashing, encoding and authenticated encryption used by the secret store (OpenSSL EVP).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt::secrets::crypto {

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kTagSize = 16;

// SHA-256 of the bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

std::string sha256_hex(std::string_view bytes);

// HMAC-SHA256 of `message` under `key` (its bytes as they are; an empty key is allowed).
std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message);

// Standard base64 (A-Z a-z 0-9 + /), padded with "=" to a multiple of four, no line breaks.
std::string base64_encode(std::string_view bytes);

// Thrown by base64_decode; what() describes the fault.
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decodes the canonical padded form only: every symbol from the alphabet, padding exactly as
// the encoder writes it, unused bits of the last symbol zero.
std::string base64_decode(std::string_view text);

// Failures of the cipher; the store turns them into its message texts.
enum class CipherFault { Setup, Encrypt, Verify };
class CipherError : public std::runtime_error {
 public:
  CipherError(CipherFault fault, const char* what) : std::runtime_error(what), fault(fault) {}
  CipherFault fault;
};

// AES-256-GCM with empty associated data: nonce || ciphertext || 16-byte tag.
std::string seal(const Key& key, const Nonce& nonce, std::string_view plaintext);

// Inverse of seal; the blob must be longer than nonce plus tag. Throws CipherError(Verify)
// when the tag does not verify; no plaintext is returned then.
std::string open(const Key& key, std::string_view blob);

// Fills the buffer from the system random source; false when none is available.
bool random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace vt::secrets::crypto
