// libsodium must be initialised once before its first use; later calls are cheap no-ops.
#pragma once

namespace shell::vault {

void ensure_sodium();

}  // namespace shell::vault
