#include "commands/body_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tolva {
namespace {

constexpr std::size_t kFirstCapacity = 64 * 1024;
constexpr std::size_t kHugePageWorthy = 4 * 1024 * 1024;

// Large pages spare a fault per 4 KiB while an archive of hundreds of megabytes arrives.
void advise_large_pages(char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < kHugePageWorthy) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

BodyBuffer::~BodyBuffer() { std::free(data_); }

BodyBuffer::BodyBuffer(BodyBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BodyBuffer& BodyBuffer::operator=(BodyBuffer&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void BodyBuffer::reserve(std::size_t total) {
  if (total > capacity_) grow_to(total);
}

bool BodyBuffer::append(const char* bytes, std::size_t size) {
  if (size > capacity_ - size_) {
    std::size_t wanted = size_ + size;
    if (wanted < size_) return false;  // overflow
    std::size_t capacity = capacity_ < kFirstCapacity ? kFirstCapacity : capacity_;
    while (capacity < wanted) capacity = capacity > SIZE_MAX / 2 ? wanted : capacity * 2;
    if (!grow_to(capacity) && !grow_to(wanted)) return false;
  }
  std::memcpy(data_ + size_, bytes, size);
  size_ += size;
  return true;
}

bool BodyBuffer::grow_to(std::size_t capacity) {
  auto* grown = static_cast<char*>(std::realloc(data_, capacity));
  if (!grown) return false;
  data_ = grown;
  capacity_ = capacity;
  advise_large_pages(data_, capacity_);
  return true;
}

}  // namespace tolva
