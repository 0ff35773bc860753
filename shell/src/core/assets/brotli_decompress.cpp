// Brotli decoding of embedded assets, into a fresh buffer for every request.
#include <brotli/decode.h>

#include <memory>

#include "shell/assets.hpp"

namespace shell {
namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return make_error("brotli decoder: out of memory");

  std::vector<std::uint8_t> out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  while (true) {
    std::size_t available_out = 0;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                      &available_out, nullptr, nullptr);
    // Let the decoder hand out its internal buffer, which avoids guessing the output size.
    std::size_t size = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
    out.insert(out.end(), chunk, chunk + size);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return make_error("brotli stream: trailing bytes after the end");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) {
      return make_error(std::string("brotli stream: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      return make_error("brotli stream: unexpected end of data");
    }
  }
}

}  // namespace shell
