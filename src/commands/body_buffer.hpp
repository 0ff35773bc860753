// The response body, held whole in memory. It grows in place (realloc), so holding the archive
// never takes much more than the archive itself, announced length or not.
#pragma once

#include <cstddef>
#include <span>

namespace tolva {

class BodyBuffer {
 public:
  BodyBuffer() = default;
  ~BodyBuffer();
  BodyBuffer(BodyBuffer&& other) noexcept;
  BodyBuffer& operator=(BodyBuffer&& other) noexcept;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Room for `total` bytes at once, when the response announces its length; ignored if the
  // memory cannot be had (growth then takes over).
  void reserve(std::size_t total);
  // False when memory runs out.
  bool append(const char* bytes, std::size_t size);

  std::span<char> bytes() { return {data_, size_}; }
  bool empty() const { return size_ == 0; }

 private:
  bool grow_to(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tolva
