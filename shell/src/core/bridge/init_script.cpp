#include "bridge/init_script.hpp"

#include "bridge_init_script.inc"

namespace shell {

std::string bridge_init_script(const std::string& isolation_origin) {
  std::string script(kBridgeInitScript);
  const std::string placeholder = "__ISOLATION_ORIGIN__";
  for (auto at = script.find(placeholder); at != std::string::npos;
       at = script.find(placeholder, at + isolation_origin.size())) {
    script.replace(at, placeholder.size(), isolation_origin);
  }
  return script;
}

}  // namespace shell
