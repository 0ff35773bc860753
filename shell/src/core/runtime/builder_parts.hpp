// What a Builder has collected, as the runtime takes it.
#pragma once

#include "runtime/runtime.hpp"
#include "shell/app.hpp"

namespace shell {

struct Builder::Parts : RuntimeParts {};

// Builds the runtime on `backend` from what a builder collected.
Result<std::unique_ptr<App>> build_runtime(Config config, RuntimeParts& parts,
                                           std::unique_ptr<Backend> backend);

}  // namespace shell
