// Brotli at its best ratio: the assets are compressed once per build and decoded per request.
#include "compress.hpp"

#include <brotli/encode.h>

#include <array>
#include <thread>

namespace pack_assets {
namespace {

// Picks the Brotli mode hint by case-sensitive suffix, fonts before texts; e.g. "a.woff2" gets
// FONT and "a.JS" gets GENERIC. The mode only tunes the encoder, so a wrong guess costs size, not
// correctness.
BrotliEncoderMode mode_for(std::string_view key) {
  constexpr std::array kFonts{".woff", ".woff2", ".ttf", ".otf", ".eot"};
  constexpr std::array kTexts{".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt"};
  for (std::string_view suffix : kFonts) {
    if (key.ends_with(suffix)) return BROTLI_MODE_FONT;
  }
  for (std::string_view suffix : kTexts) {
    if (key.ends_with(suffix)) return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

}  // namespace

shell::Result<std::vector<std::uint8_t>> brotli_compress(std::string_view key,
                                                         const std::vector<std::uint8_t>& bytes) {
  // BrotliEncoderMaxCompressedSize returns 0 when the input is too large for a bound to be
  // computed.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return shell::make_error("file too large to compress: " + std::string(key));
  std::vector<std::uint8_t> out(size);
  // size goes in as the buffer's capacity and comes back as the bytes written, so the resize below
  // trims the buffer to the real output.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, mode_for(key),
                             bytes.size(), bytes.data(), &size, out.data())) {
    return shell::make_error("brotli compression failed: " + std::string(key));
  }
  out.resize(size);
  return out;
}

shell::Result<std::vector<std::vector<std::uint8_t>>> compress_all(
    const std::vector<SourceFile>& files) {
  std::vector<std::vector<std::uint8_t>> compressed(files.size());
  std::vector<std::string> errors(files.size());
  {
    // One thread per file; each writes only its own slot of compressed and errors, so no locking
    // is needed. The jthreads join when this block closes, before any result is read.
    std::vector<std::jthread> workers;
    workers.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      workers.emplace_back([&files, &compressed, &errors, i] {
        auto result = brotli_compress(files[i].key, files[i].bytes);
        if (result) {
          compressed[i] = std::move(*result);
        } else {
          errors[i] = result.message();
        }
      });
    }
  }
  // The first failing file in input order decides the error, whichever thread failed first; an
  // empty string marks success.
  for (const auto& error : errors) {
    if (!error.empty()) return shell::make_error(error);
  }
  return compressed;
}

}  // namespace pack_assets
