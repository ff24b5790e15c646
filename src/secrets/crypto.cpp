/*
 * Hashes and encrypts byte strings through OpenSSL, and converts bytes to and from strict base64
 * with its own code. Sealing writes nonce, ciphertext and tag into one buffer, and opening cuts a
 * blob at the same offsets, so the two must change together. Both build a fresh cipher context per
 * call, so no cipher state passes between calls. Cipher failures are thrown with a fault kind and
 * bad base64 with the offending byte or a length fault, while the random source reports failure
 * through its result.
 */
#include "secrets/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

#include "base/text.hpp"

namespace vt::secrets::crypto {
namespace {

// The index of a symbol is its 6-bit value, so this order must stay the exact inverse of
// symbol_value.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The byte is printed as a decimal number, which keeps unprintable input out of the message: '-'
// at index 3 gives "Invalid symbol 45, offset 3."
[[noreturn]] void invalid_symbol(std::string_view what, unsigned char c, std::size_t at) {
  throw Base64Error(std::string(what) + " " + std::to_string(c) + ", offset " + std::to_string(at) +
                    ".");
}

// Lets the context be released on the throwing paths of seal and open as well as on return.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  SHA256(bytes(data), data.size(), out.data());
  return out;
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view message) {
  // An empty view may have a null data(), so HMAC is given the address of this byte with length 0
  // and the key pointer is never null.
  static const unsigned char kEmpty = 0;
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  const void* key_bytes = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &len);
  return out;
}

std::string sha256_hex(std::string_view data) {
  const auto digest = sha256(data);
  return text::hex({reinterpret_cast<const char*>(digest.data()), digest.size()});
}

std::string base64_encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes from the top: "Man" is 0x4D616E, giving
    // 19, 22, 5, 46 and so "TWFu". The casts through uint8_t stop bytes above 0x7F from
    // sign-extending over their neighbours.
    const std::uint32_t v = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                            (std::uint32_t(std::uint8_t(data[i + 1])) << 8) |
                            std::uint8_t(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  // One byte left over fills two symbols, the second with four zero bits at its end: "M" becomes
  // "TQ==". Two bytes fill three symbols with two zero bits: "Ma" becomes "TWE=".
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t(std::uint8_t(data[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t(std::uint8_t(data[i])) << 16) |
                            (std::uint32_t(std::uint8_t(data[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  // Padding: the trailing run of "=", at most two, only in the last group.
  std::size_t pad = 0;
  while (pad < n && text[n - 1 - pad] == '=') ++pad;
  // Symbols are checked before the length, so a bad symbol is the fault reported when both are
  // wrong. A "=" ahead of the trailing run is caught here too, because it has no symbol value.
  for (std::size_t i = 0; i < n - pad; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (symbol_value(c) < 0) invalid_symbol("Invalid symbol", c, i);
  }
  // A single symbol beyond whole groups carries only 6 bits, too few for a byte, so no padding
  // could complete it.
  if (n % 4 == 1 && pad == 0) throw Base64Error("Invalid input length");
  if (n % 4 != 0 || pad > 2) throw Base64Error("Invalid padding");
  if (pad > 0) {
    // The length checks above leave at least one full group with at most two "=", so this index
    // cannot wrap below zero.
    const std::size_t last = n - pad - 1;
    const int v = symbol_value(static_cast<unsigned char>(text[last]));
    // Three symbols hold 18 bits for 16 of data, leaving 2 unused; two hold 12 for 8, leaving 4.
    // "TR==" is refused because R is 17 and 17 & 0x0F is 1, so a given byte string has just one
    // accepted spelling.
    const int unused_mask = pad == 1 ? 0x03 : 0x0F;
    if ((v & unused_mask) != 0)
      invalid_symbol("Invalid last symbol", static_cast<unsigned char>(text[last]), last);
  }

  std::string out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t v = 0;
    int symbols = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c == '=') break;
      // The shifts are 18, 12, 6 and 0, which undoes the encoder's packing. The symbol count then
      // decides the output: two give one byte, three give two, four give three.
      v |= std::uint32_t(symbol_value(c)) << (18 - 6 * k);
      ++symbols;
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (symbols > 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (symbols > 3) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string seal(const Key& key, const Nonce& nonce, std::string_view plaintext) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  // The cipher is chosen first, then the nonce length, and only then are key and nonce supplied,
  // since the length must be known before the nonce is read. GCM requires that a nonce never be
  // used twice with the same key; this function relies on the caller for that.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
    throw CipherError(CipherFault::Setup, "cipher setup failed");

  std::string out(nonce.size() + plaintext.size() + kTagSize, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  std::copy(nonce.begin(), nonce.end(), dst);
  int len = 0, total = 0;
  if (!plaintext.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), dst + nonce.size(), &len, bytes(plaintext),
                          int(plaintext.size())) != 1)
      throw CipherError(CipherFault::Encrypt, "encryption failed");
    total = len;
  }
  // The tag exists only after the final call. Comparing the written length with the plaintext
  // confirms that the ciphertext ends where the tag begins: 5 bytes of plaintext give a 33-byte
  // blob with the tag at offset 17.
  if (EVP_EncryptFinal_ex(ctx.get(), dst + nonce.size() + total, &len) != 1 ||
      std::size_t(total + len) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize),
                          dst + nonce.size() + plaintext.size()) != 1)
    throw CipherError(CipherFault::Encrypt, "encryption failed");
  return out;
}

std::string open(const Key& key, std::string_view blob) {
  constexpr std::size_t kNonce = std::tuple_size_v<Nonce>;
  // This check keeps the size subtraction below from wrapping. Exactly 28 bytes is accepted and
  // stands for an empty plaintext, still subject to the tag check.
  if (blob.size() < kNonce + kTagSize) throw CipherError(CipherFault::Verify, "blob too short");
  const std::string_view nonce = blob.substr(0, kNonce);
  const std::string_view tag = blob.substr(blob.size() - kTagSize);
  const std::string_view ciphertext = blob.substr(kNonce, blob.size() - kNonce - kTagSize);

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonce), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytes(nonce)) != 1)
    throw CipherError(CipherFault::Setup, "cipher setup failed");

  std::string out(ciphertext.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0, total = 0;
  if (!ciphertext.empty()) {
    if (EVP_DecryptUpdate(ctx.get(), dst, &len, bytes(ciphertext), int(ciphertext.size())) != 1)
      throw CipherError(CipherFault::Verify, "decryption failed");
    total = len;
  }
  std::array<unsigned char, kTagSize> tag_copy{};
  std::copy(tag.begin(), tag.end(), tag_copy.begin());
  // Decryption has already written output that is not yet authenticated; the final call compares
  // the tag, which must be set before it. On a mismatch the buffer is wiped before the exception
  // leaves.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag_copy.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), dst + total, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    throw CipherError(CipherFault::Verify, "authentication failed");
  }
  return out;
}

// RAND_bytes may return 0 or -1 on failure, so the result is compared with 1 rather than tested
// for non-zero.
bool random_bytes(std::uint8_t* out, std::size_t size) { return RAND_bytes(out, int(size)) == 1; }

}  // namespace vt::secrets::crypto
