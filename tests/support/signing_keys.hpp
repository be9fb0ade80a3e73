#pragma once
// An Ed25519 key pair made for one test, with base64 texts as the updater
// reads them (standard alphabet, padded).

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

class SigningKeys {
 public:
  SigningKeys() {
    if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }
  std::string public_base64() const { return base64(public_key_.data(), public_key_.size()); }
  // The detached signature of `data`, in base64.
  std::string sign(std::string_view data) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         secret_key_.data());
    return base64(signature.data(), signature.size());
  }

 private:
  static std::string base64(const unsigned char* bytes, std::size_t n) {
    std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace test_support
