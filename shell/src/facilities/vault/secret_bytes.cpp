#include "facilities/vault/secret_bytes.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "facilities/vault/sodium_ready.hpp"

namespace shell::vault {
namespace {

std::uint8_t* guarded_block(std::size_t capacity) {
  ensure_sodium();
  // Never zero bytes: an empty value still owns a block, so data() is always valid.
  void* block = sodium_malloc(std::max<std::size_t>(capacity, 1));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<std::uint8_t*>(block);
}

}  // namespace

SecretBytes::SecretBytes(std::size_t size) {
  reserve(size);
  std::memset(data_, 0, size);
  size_ = size;
}

SecretBytes::SecretBytes(ByteView bytes) { append(bytes); }

SecretBytes::~SecretBytes() {
  if (data_ != nullptr) sodium_free(data_);
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) sodium_free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void SecretBytes::reserve(std::size_t capacity) {
  if (data_ != nullptr && capacity <= capacity_) return;
  std::uint8_t* block = guarded_block(capacity);
  if (data_ != nullptr) {
    std::memcpy(block, data_, size_);
    sodium_free(data_);  // wipes the old copy
  }
  data_ = block;
  capacity_ = std::max<std::size_t>(capacity, 1);
}

void SecretBytes::append(ByteView bytes) {
  const std::size_t needed = size_ + bytes.size();
  if (data_ == nullptr || needed > capacity_) reserve(std::max(needed, capacity_ * 2));
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = needed;
}

void SecretBytes::append_repeat(std::size_t distance, std::size_t count) {
  const std::size_t needed = size_ + count;
  if (data_ == nullptr || needed > capacity_) reserve(std::max(needed, capacity_ * 2));
  // Byte by byte: a match may overlap its own output (a run of one byte has distance 1).
  for (std::size_t i = 0; i < count; ++i, ++size_) data_[size_] = data_[size_ - distance];
}

void SecretBytes::resize(std::size_t size) {
  if (size > size_) {
    reserve(size);
    std::memset(data_ + size_, 0, size - size_);
  } else if (data_ != nullptr) {
    sodium_memzero(data_ + size, size_ - size);
  }
  size_ = size;
}

}  // namespace shell::vault
