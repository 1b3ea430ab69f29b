/*
 * Draws random bytes from libsodium and writes each as two hex digits.
 */
#include "app/ids.hpp"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace app {

std::string random_id() {
  // The static runs sodium_init once, even with several threads; 1 means already initialised,
  // hence >= 0.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("OTHER:random generator unavailable");
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = hex[bytes[i] >> 4];
    out[2 * i + 1] = hex[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace app
