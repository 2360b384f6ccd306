// elf_image_check.cpp: the ELF header, the program header table and the segments' file
// ranges against the file's size.
#include "platform/win32/elf_image_check.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::platform {
namespace {

#if defined(__x86_64__)
// Decides from headers and sizes alone whether an open descriptor holds a whole shared object. The
// steps run in a fixed order: file type and size, ELF header, range of the program header table,
// range of each segment. Each step relies on the one before, since the table's offset and count
// come from the header and are used for a read only after they are compared with the file's size.
// The first step that fails stores its reason in `failure` and ends the check.
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the machine code of shared objects for this processor is not known"
#endif

// Returns false itself, so a check can store its reason and leave in one statement.
bool Refuse(std::string* failure, std::string why) {
  *failure = std::move(why);
  return false;
}

// Exactly `size` bytes at `offset`; the caller has checked that they lie inside the file.
bool ReadAt(int fd, void* buffer, size_t size, off_t offset, std::string* failure) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = pread(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Refuse(failure, std::string("cannot read: ") + std::strerror(errno));
    // pread gives 0 at the end of the file, which can still happen here if the file shrinks after
    // fstat. Without this exit the loop would spin forever.
    if (n == 0) return Refuse(failure, "the file ended while it was read");
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

// Whether [offset, offset + length) lies inside a file of `size` bytes, without overflow.
bool InsideFile(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

bool CheckHeader(const Elf64_Ehdr& header, std::string* failure) {
  // The e_ident fields are single bytes and read the same in either byte order, so they are
  // checked before the wider fields below.
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return Refuse(failure, "not an ELF file");
  if (header.e_ident[EI_CLASS] != ELFCLASS64) return Refuse(failure, "not a 64-bit ELF object");
  if (header.e_ident[EI_DATA] != ELFDATA2LSB) return Refuse(failure, "not a little-endian ELF object");
  if (header.e_ident[EI_VERSION] != EV_CURRENT) return Refuse(failure, "unknown ELF version");
  if (header.e_type != ET_DYN) return Refuse(failure, "not an ELF shared object");
  if (header.e_machine != kMachine) return Refuse(failure, "an ELF object for another machine");
  // The table is read straight into an array of Elf64_Phdr, so the entry size must match exactly.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) {
    return Refuse(failure, "no usable program header table");
  }
  return true;
}

bool CheckSegments(const std::vector<Elf64_Phdr>& segments, uint64_t size, std::string* failure) {
  for (size_t i = 0; i < segments.size(); ++i) {
    // p_filesz is used and not p_memsz, because memory past the file data is zero-filled and takes
    // no room in the file. For a 1000-byte file, offset 900 with length 200 is refused, as only
    // 100 bytes remain.
    if (!InsideFile(segments[i].p_offset, segments[i].p_filesz, size)) {
      return Refuse(failure, "truncated: segment " + std::to_string(i) + " ends past the end of the file (" +
                                 std::to_string(size) + " bytes)");
    }
  }
  return true;
}

}  // namespace

bool IsCompleteElfSharedObject(int fd, std::string* failure) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return Refuse(failure, std::string("cannot examine: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Refuse(failure, "not a regular file");
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size < sizeof(Elf64_Ehdr)) return Refuse(failure, "shorter than an ELF header");

  Elf64_Ehdr header{};
  if (!ReadAt(fd, &header, sizeof header, 0, failure) || !CheckHeader(header, failure)) return false;
  // e_phnum has 16 bits, so the table is at most 65535 * 56 = 3669960 bytes, which also bounds the
  // vector below.
  const uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Elf64_Phdr);
  if (!InsideFile(header.e_phoff, tableSize, size)) {
    return Refuse(failure, "truncated: the program header table ends past the end of the file");
  }
  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!ReadAt(fd, segments.data(), tableSize, static_cast<off_t>(header.e_phoff), failure)) return false;
  return CheckSegments(segments, size, failure);
}

}  // namespace quorvel::platform
