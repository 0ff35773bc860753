#include "facilities/vault/lz4_block.hpp"

#include <lz4.h>

#include <cstdint>
#include <optional>

namespace shell::vault {
namespace {

constexpr std::size_t kMinMatch = 4;
constexpr std::uint8_t kLengthMore = 15;  // a length nibble of 15 continues in the next bytes

class BlockReader {
 public:
  explicit BlockReader(ByteView input) : input_(input) {}

  bool done() const { return position_ == input_.size(); }
  std::size_t left() const { return input_.size() - position_; }

  std::optional<std::uint8_t> byte() {
    if (done()) return std::nullopt;
    return input_[position_++];
  }

  // A nibble of 15 is followed by bytes that add to it, up to and including one below 255.
  std::optional<std::size_t> length(std::uint8_t nibble) {
    std::size_t length = nibble;
    if (nibble != kLengthMore) return length;
    for (;;) {
      auto more = byte();
      if (!more) return std::nullopt;
      length += *more;
      if (*more != 255) return length;
    }
  }

  ByteView take(std::size_t count) {
    ByteView bytes = input_.subspan(position_, count);
    position_ += count;
    return bytes;
  }

 private:
  ByteView input_;
  std::size_t position_ = 0;
};

Error unexpected_end() { return make_error("Unexpected End"); }

}  // namespace

SecretBytes lz4_compress_block(ByteView input) {
  SecretBytes output(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(input.size()))));
  const int size = LZ4_compress_default(
      reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(output.data()),
      static_cast<int>(input.size()), static_cast<int>(output.size()));
  output.resize(static_cast<std::size_t>(size));
  return output;
}

Result<SecretBytes> lz4_decompress_block(ByteView input) {
  BlockReader reader(input);
  SecretBytes output;
  while (!reader.done()) {
    const std::uint8_t token = *reader.byte();
    auto literals = reader.length(token >> 4);
    if (!literals || *literals > reader.left()) return unexpected_end();
    output.append(reader.take(*literals));
    if (reader.done()) break;

    auto low = reader.byte();
    auto high = reader.byte();
    if (!low || !high) return unexpected_end();
    const std::size_t offset = *low | (std::size_t{*high} << 8);
    if (offset == 0 || offset > output.size()) return make_error("Invalid Duplicate");
    auto match = reader.length(token & 0x0f);
    if (!match) return unexpected_end();
    output.append_repeat(offset, *match + kMinMatch);
  }
  return output;
}

}  // namespace shell::vault
