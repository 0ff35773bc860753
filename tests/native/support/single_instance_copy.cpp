// A copy of the program as far as the single-instance guard sees it: runs the guard's set-up
// with this process's own arguments as the launch arguments, the socket in the folder named by
// SINGLE_INSTANCE_FOLDER (and, when another user holds it there, in that folder's "own"). The guard
// ends a copy that handed over with exit code 0; one that goes on running shuts the facility down
// and exits with kRanOn.
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/facilities/single_instance.hpp"
#include "support/fake_context.hpp"

namespace {

constexpr int kRanOn = 2;

class LaunchContext final : public shell::testing::FakeContext {
 public:
  LaunchContext(const std::filesystem::path& root, std::vector<std::string> args)
      : FakeContext(root), args_(std::move(args)) {}
  const std::vector<std::string>& args() const override { return args_; }

 private:
  std::vector<std::string> args_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* folder = std::getenv("SINGLE_INSTANCE_FOLDER");
  if (folder == nullptr) return 64;
  LaunchContext context(folder, std::vector<std::string>(argv, argv + argc));
  shell::SingleInstanceOptions options;
  options.identifier = "com.brenmark.tolva-helper";
  options.folder = folder;
  options.own_folder = std::filesystem::path(folder) / "own";
  auto facility = shell::make_single_instance_facility(std::move(options));
  if (!facility->setup(context)) return 1;
  facility->shutdown(context);
  return kRanOn;
}
