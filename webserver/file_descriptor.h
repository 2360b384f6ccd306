// file_descriptor.h: FileDescriptor, the owner of one POSIX file descriptor, or its borrower
// when another owner keeps the descriptor open for longer than this object lives.
#pragma once
#include <unistd.h>

#include <utility>

namespace quorvel::httpd {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // `fd` used but never closed: its owner closes it after this object is gone.
  static FileDescriptor Borrowed(int fd) {
    FileDescriptor borrowed(fd);
    borrowed.owned_ = false;
    return borrowed;
  }
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : owned_(other.owned_), fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      owned_ = other.owned_;
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0 && owned_) close(fd_);
    fd_ = -1;
    owned_ = true;
  }

 private:
  bool owned_ = true;
  int fd_ = -1;
};

}  // namespace quorvel::httpd
