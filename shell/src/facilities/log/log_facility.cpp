// The "log" facility: opens the log file at set-up, installs the process logger and answers the
// page's log call.
#include <system_error>

#include "facilities/log/process_logger.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

class LogFacility final : public Facility {
 public:
  explicit LogFacility(LogFacilityOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "log"; }

  Status setup(Context& context) override {
    auto folder = log_folder(context);
    if (!folder) return folder.error();
    if (Status created = create_folder(*folder); !created) return created;

    auto file = std::make_unique<LogFileWriter>(*folder / (options_.file_stem + ".log"),
                                                options_.max_file_bytes);
    if (Status opened = file->open(); !opened) return opened;

    logger_ =
        std::make_shared<log_detail::ProcessLogger>(context, std::move(file), options_.min_level);
    context.set_logger(logger_);
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<LogFacility> operations = {
        {"write", &LogFacility::write},
    };
    operations.run(*this, context, call);
  }

 private:
  Status write(Context&, const Invocation& call) {
    auto record = record_from_log_call(call);
    if (!record) return record.error();
    if (!logger_) return make_error("the logging facility is not set up");
    logger_->write(*record);
    return {};
  }

  Result<std::filesystem::path> log_folder(Context& context) const {
    if (options_.folder) return *options_.folder;
    const std::filesystem::path& folder = context.platform().folders().app_log;
    if (folder.empty()) return make_error("failed to resolve log folder: no log folder is known");
    return folder;
  }

  static Status create_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return make_error("failed to create log folder " + folder.string() + ": " + error.message() +
                        " (os error " + std::to_string(error.value()) + ")");
    }
    return {};
  }

  const LogFacilityOptions options_;
  std::shared_ptr<log_detail::ProcessLogger> logger_;
};

}  // namespace

std::unique_ptr<Facility> make_log_facility(LogFacilityOptions options) {
  return std::make_unique<LogFacility>(std::move(options));
}

}  // namespace shell
