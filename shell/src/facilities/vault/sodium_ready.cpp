#include "facilities/vault/sodium_ready.hpp"

#include <sodium.h>

#include <stdexcept>

namespace shell::vault {

void ensure_sodium() {
  // Thread-safe and idempotent; it fails only when the system has no usable entropy source.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace shell::vault
