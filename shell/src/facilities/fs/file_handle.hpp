// An open file as a resource of the page ("fs:open"), written through with "fs:write".
#pragma once

#include <filesystem>
#include <memory>

#include "facilities/fs/fd.hpp"
#include "facilities/fs/serial_queue.hpp"
#include "shell/facility.hpp"

namespace shell::fs_detail {

class FileHandle final : public Resource {
 public:
  FileHandle(Context& context, Fd fd, std::filesystem::path path);

  // Each answers from a worker, after every request made earlier on this handle.
  // Writes all of `bytes` and answers their count.
  void write(std::shared_ptr<const Bytes> bytes, Responder respond);
  void status(Responder respond);
  // The descriptor is closed once the requests already made are done.
  void close() override;

 private:
  struct Open {
    Fd fd;
    std::filesystem::path path;
  };

  std::shared_ptr<Open> file_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace shell::fs_detail
