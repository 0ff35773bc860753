// Messages sealed in chunks: any length opens to what was sealed, and no chunk can be dropped,
// moved, relabelled or taken for a whole message.
#include <gtest/gtest.h>

#include <algorithm>

#include "isolation/isolation_crypto.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// kChunk is the plaintext size of one full chunk.
constexpr std::size_t kChunk = shell::kIsolationChunkSize;
// Every sealed chunk carries its own nonce and tag, so a full chunk takes kChunk + kOverhead bytes
// in the sealed message.
constexpr std::size_t kOverhead = shell::kIsolationNonceSize + shell::kIsolationTagSize;
const shell::SealLabel kLabel{"fs:write-file", "bytes"};

// Byte values follow the index, so chunks taken from different offsets differ. Adding i >> 12
// shifts the 256-byte cycle every 4096 bytes.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>((i * 13 + (i >> 12)) & 255);
  return out;
}

// One nonce per chunk, rounding up, and at least one so an empty message still has a chunk. For
// example, size 2 * kChunk + 1 gives 3 nonces.
Bytes nonces_for(std::size_t size) {
  const std::size_t count = std::max<std::size_t>(1, (size + kChunk - 1) / kChunk);
  Bytes nonces(count * shell::kIsolationNonceSize);
  // Nonce bytes are fixed and nonzero, so a sealed message comes out the same on every run with
  // the same key.
  for (std::size_t i = 0; i < nonces.size(); ++i) nonces[i] = static_cast<std::uint8_t>(i + 1);
  return nonces;
}

class SealedChunks : public ::testing::Test {
 protected:
  // A failed seal is reported and yields an empty buffer, which every open below refuses.
  Bytes seal(const Bytes& plaintext, std::uint64_t counter = 5) {
    auto sealed = shell::seal_chunks(key, kLabel, counter, nonces_for(plaintext.size()), plaintext);
    EXPECT_TRUE(sealed.ok()) << sealed.message();
    return sealed.ok() ? std::move(sealed).value() : Bytes{};
  }
  // Each test gets a freshly generated key.
  shell::IsolationKey key = *shell::generate_isolation_key();
};

TEST_F(SealedChunks, EveryLengthOpensToWhatWasSealed) {
  // The sizes cover empty, one byte, both sides of one and two chunk boundaries, and a half-filled
  // third chunk.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kChunk - 1, kChunk, kChunk + 1,
                           2 * kChunk, 2 * kChunk + kChunk / 2}) {
    const Bytes plaintext = pattern(size);
    auto opened = shell::open_sealed_chunks(key, kLabel, seal(plaintext, 9));
    ASSERT_TRUE(opened.ok()) << size << ": " << opened.message();
    EXPECT_EQ(opened->counter, 9u) << size;
    EXPECT_TRUE(opened->plaintext == plaintext) << size;
  }
}

TEST_F(SealedChunks, AlteredMessagesAreRefused) {
  const Bytes sealed = seal(pattern(2 * kChunk + 100));
  // The sealed layout is the counter first, then the chunks, each with its nonce and tag. The
  // second chunk therefore begins one full sealed chunk after the first.
  const std::size_t first = shell::kIsolationCounterSize;
  const std::size_t second = first + kChunk + kOverhead;
  // Keeping the counter and the first two full chunks drops the third chunk, which holds the last
  // 100 plaintext bytes.
  auto without_last =
      Bytes(sealed.begin(), sealed.begin() + static_cast<long>(second + kChunk + kOverhead));
  auto swapped = sealed;
  // Both ranges are full chunks of equal length, so swapping them keeps the total size and only
  // the order changes.
  std::swap_ranges(swapped.begin() + static_cast<long>(first),
                   swapped.begin() + static_cast<long>(second),
                   swapped.begin() + static_cast<long>(second));
  auto flipped = sealed;
  // The flipped bit lies inside the second chunk's sealed bytes.
  flipped[second + 100] ^= 1;
  auto recounted = sealed;
  // Byte 0 is part of the counter, which is sealed along with the chunks.
  recounted[0] ^= 1;
  struct Case {
    const char* what;
    Bytes sealed;
    shell::SealLabel label;
  } cases[] = {
      {"the last chunk dropped", without_last, kLabel},
      {"two chunks swapped", swapped, kLabel},
      {"one bit flipped", flipped, kLabel},
      {"another counter", recounted, kLabel},
      {"another command", sealed, {"fs:remove", "bytes"}},
      {"another payload type", sealed, {"fs:write-file", "json"}},
  };
  // Every alteration, including a different label on the untouched message, must fail with the
  // same decryption error.
  for (const auto& c : cases) {
    auto opened = shell::open_sealed_chunks(key, c.label, c.sealed);
    ASSERT_FALSE(opened.ok()) << c.what;
    EXPECT_EQ(opened.message(), "isolation message could not be decrypted") << c.what;
  }
  // Input shorter than a counter and one chunk's overhead is refused with its own message.
  EXPECT_EQ(shell::open_sealed_chunks(key, kLabel, Bytes(20, 0)).message(),
            "isolation message is too short to decrypt");
}

TEST_F(SealedChunks, AChunkedMessageAndAWholeOneCannotStandInForEachOther) {
  const Bytes plaintext = pattern(300);
  // A whole-message seal and a chunked seal of the same plaintext, label and counter must not open
  // with each other's function.
  auto whole = shell::seal_message(key, kLabel, 5, Bytes(12, 1), plaintext);
  ASSERT_TRUE(whole.ok());
  EXPECT_FALSE(shell::open_sealed_chunks(key, kLabel, *whole).ok());
  EXPECT_FALSE(shell::open_sealed_message(key, kLabel, seal(plaintext)).ok());
}

}  // namespace
