// The "opener" facility. Every path and URL is checked against the call's scope first; the
// platform then opens the checked path (symbolic links of its folders resolved), never the text
// it was given.
#include <optional>
#include <string>
#include <vector>

#include "facilities/opener/link_click_script.hpp"
#include "shell/facilities/opener.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

Result<std::string> allowed_path(const Invocation& call, const std::string& path) {
  auto checked = acl::scoped_path(call.scope, path);
  if (!checked) return make_error("Not allowed to open path " + path);
  return checked->string();
}

// No scope names programs, so the page may not choose the application that opens something.
Status no_chosen_program(const Invocation& call) {
  auto with = optional_arg<std::string>(call, "with");
  if (!with) return with.error();
  if (with->has_value()) return make_error("Not allowed to open with " + **with);
  return {};
}

Result<std::vector<std::string>> reveal_arguments(const Invocation& call) {
  auto paths = optional_arg<std::vector<std::string>>(call, "paths");
  if (!paths) return paths.error();
  if (paths->has_value()) return std::move(**paths);
  auto path = arg<std::string>(call, "path");
  if (!path) return path.error();
  return std::vector<std::string>{std::move(path).value()};
}

class OpenerFacility final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }

  Status setup(Context& context) override {
    context.platform().add_init_script(std::string(opener::link_click_script()));
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<OpenerFacility> operations = {
        {"open-path", &OpenerFacility::open_path},
        {"open-url", &OpenerFacility::open_url},
        {"reveal-item", &OpenerFacility::reveal},
    };
    operations.run(*this, context, call);
  }

 private:
  static Status open_path(Context& context, const Invocation& call) {
    auto path = arg<std::string>(call, "path");
    if (!path) return path.error();
    if (Status plain = no_chosen_program(call); !plain) return plain;
    auto checked = allowed_path(call, *path);
    if (!checked) return checked.error();
    return context.platform().open_path(*checked, std::nullopt);
  }

  static Status open_url(Context& context, const Invocation& call) {
    auto url = arg<std::string>(call, "url");
    if (!url) return url.error();
    if (Status plain = no_chosen_program(call); !plain) return plain;
    if (!call.scope.allows_url(*url)) return make_error("Not allowed to open url " + *url);
    return context.platform().open_url(*url, std::nullopt);
  }

  static Status reveal(Context& context, const Invocation& call) {
    auto paths = reveal_arguments(call);
    if (!paths) return paths.error();
    std::vector<std::string> checked;
    for (const std::string& path : *paths) {
      auto allowed = allowed_path(call, path);
      if (!allowed) return allowed.error();
      checked.push_back(std::move(allowed).value());
    }
    return context.platform().reveal_items(checked);
  }
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() { return std::make_unique<OpenerFacility>(); }

}  // namespace shell
