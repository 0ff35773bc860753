#include "isolation/isolation_crypto.hpp"
#include "shell/config.hpp"

namespace shell {

Result<std::array<std::uint8_t, 32>> new_isolation_key() { return generate_isolation_key(); }

}  // namespace shell
