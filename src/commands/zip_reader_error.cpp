#include "commands/zip_reader_error.hpp"

namespace tolva {
namespace {

enum class Kind { Invalid, Unsupported, Io };

Kind kind_of(int code) {
  switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_EOF:
      return Kind::Invalid;
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_OPNOTSUPP:
      return Kind::Unsupported;
    default:
      return Kind::Io;
  }
}

std::string detail_of(zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_NOPASSWD:
      return kPasswordRequired;
    case ZIP_ER_COMPNOTSUPP:
      return kMethodNotSupported;
    default:
      return zip_error_strerror(error);
  }
}

}  // namespace

std::string unsupported_archive(const std::string& detail) {
  return "unsupported Zip archive: " + detail;
}

std::string describe_zip_error(zip_error_t* error) {
  switch (kind_of(zip_error_code_zip(error))) {
    case Kind::Invalid:
      return "invalid Zip archive: " + detail_of(error);
    case Kind::Unsupported:
      return unsupported_archive(detail_of(error));
    case Kind::Io:
      break;
  }
  return "i/o error: " + detail_of(error);
}

std::string describe_entry_read_error(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_CRC) return "Invalid checksum";
  return describe_zip_error(error);
}

}  // namespace tolva
