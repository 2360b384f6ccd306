// elf_image_check.h: whether an open file is a complete ELF shared object for this machine.
// The system loader maps segments by their headers and then touches them, so a segment that
// reaches past the end of the file kills the process (SIGBUS) instead of failing the load.
#pragma once
#include <string>

namespace quorvel::platform {

// True when the regular file open as `fd` is a 64-bit little-endian ET_DYN object for this
// machine whose program header table and every segment's file range lie inside the size
// fstat gives for `fd`. Otherwise false with `failure` saying what is wrong. Reads with
// pread only, so the file offset is left alone.
bool IsCompleteElfSharedObject(int fd, std::string* failure);

}  // namespace quorvel::platform
