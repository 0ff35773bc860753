#include "facilities/fs/file_handle.hpp"

#include "facilities/fs/file_ops.hpp"

namespace shell::fs_detail {

FileHandle::FileHandle(Context& context, Fd fd, std::filesystem::path path)
    : file_(std::make_shared<Open>(Open{std::move(fd), std::move(path)})),
      queue_(std::make_shared<SerialQueue>(context)) {}

void FileHandle::write(std::shared_ptr<const Bytes> bytes, Responder respond) {
  queue_->post([file = file_, bytes = std::move(bytes), respond = std::move(respond)] {
    Status written = write_all(file->fd.get(), bytes->data(), bytes->size(), file->path);
    if (!written) return respond.reject(written.message());
    respond.resolve(bytes->size());
  });
}

void FileHandle::status(Responder respond) {
  queue_->post([file = file_, respond = std::move(respond)] {
    respond.answer(open_file_status(file->fd.get(), file->path));
  });
}

void FileHandle::close() {
  // A later request on a closed handle fails with EBADF rather than reaching another file.
  queue_->post([file = file_] { file->fd.close_reporting(); });
}

}  // namespace shell::fs_detail
