// static_files.cpp: static files and the server's own responses.
#include "webserver/static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "webserver/http_text.h"
#include "webserver/response_head.h"
#include "webserver/server_options.h"

namespace quorvel::httpd {
namespace {

constexpr uint64_t kInlineBodyLimit = 64 * 1024;  // larger bodies go out with sendfile

void AppendNumber(std::string* out, uint64_t value) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  (void)ec;
  out->append(text, end);
}

void AppendCommonHead(std::string* out, int status, const char* reason) {
  out->append("HTTP/1.1 ");
  AppendNumber(out, static_cast<uint64_t>(status));
  out->push_back(' ');
  out->append(reason);
  out->append("\r\nServer: ");
  out->append(kServerSoftware);
  out->append("\r\nDate: ");
  out->append(CurrentHttpDate());
  out->append("\r\n");
}

void AppendConnection(std::string* out, bool keep_alive, unsigned version) {
  if (!keep_alive) out->append("Connection: close\r\n");
  else if (version == 10) out->append("Connection: keep-alive\r\n");
}

// The head of a file's response: 304 without `size`, else 200 with type and length.
void AppendFileHead(std::string_view path, time_t modified, std::optional<uint64_t> size, bool keep_alive,
                    unsigned version, std::string* out) {
  AppendCommonHead(out, size ? 200 : 304, size ? "OK" : "Not Modified");
  out->append("Last-Modified: ");
  out->append(FormatHttpDate(modified));
  out->append("\r\n");
  if (size) {
    out->append("Content-Type: ");
    out->append(MediaTypeOf(path));
    out->append("\r\nContent-Length: ");
    AppendNumber(out, *size);
    out->append("\r\n");
  }
  AppendConnection(out, keep_alive, version);
  out->append("\r\n");
}

// Appends the first `size` bytes of `fd`; false when fewer could be read.
bool AppendFileBody(int fd, uint64_t size, std::string* out) {
  const size_t start = out->size();
  out->resize(start + size);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out->data() + start + done, size - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done == size;
}

int StatusOfOpenError(int error) {
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) return 404;
  if (error == EXDEV || error == ELOOP || error == EACCES || error == EPERM) return 403;
  return 500;
}

// Where an open descriptor really points, from /proc; empty when that cannot be read.
std::string DescriptorPath(int fd) {
  char link[64], real[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, real, sizeof real - 1);
  return n > 0 ? std::string(real, static_cast<size_t>(n)) : std::string();
}

// True for `root` itself and for anything below it.
bool IsBeneath(std::string_view where, std::string_view root) {
  return where == root || (where.size() > root.size() && where.substr(0, root.size()) == root &&
                           where[root.size()] == '/');
}

}  // namespace

bool StaticFiles::Open(const std::string& root) {
  char real[PATH_MAX];
  if (realpath(root.c_str(), real) == nullptr) return false;
  root_ = real;
  root_fd_ = FileDescriptor(open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return root_fd_.valid();
}

int StaticFiles::OpenBeneath(std::string_view path, int flags) const {
  // Relative to the root descriptor: without its leading "/", and "." for the root itself.
  const size_t first = path.find_first_not_of('/');
  const std::string relative = first == std::string_view::npos ? std::string(".") : std::string(path.substr(first));
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, root_fd_.get(), relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);

  // Without openat2, open normally and check where the descriptor really points.
  FileDescriptor plain(openat(root_fd_.get(), relative.c_str(), flags | O_CLOEXEC));
  if (!plain.valid()) return -1;
  if (IsBeneath(DescriptorPath(plain.get()), root_)) return plain.release();
  plain.reset();
  errno = EXDEV;
  return -1;
}

int StaticFiles::CheckScriptPath(std::string_view path) const {
  const FileDescriptor file(OpenBeneath(path, O_PATH));
  if (file.valid()) return 0;
  return errno == EXDEV || errno == ELOOP || errno == EACCES ? 403 : 0;
}

StaticResponse StaticFiles::Serve(std::string_view method, std::string_view path,
                                  std::string_view if_modified_since, bool keep_alive, unsigned version,
                                  std::string* out) const {
  const bool head_only = method == "HEAD";
  auto answer = [&](int status) {
    StaticResponse result;
    result.status = status;
    AppendServerResponse(status, keep_alive, version, head_only, out,
                         status == 405 ? "Allow: GET, HEAD\r\n" : std::string_view());
    return result;
  };
  if (method != "GET" && !head_only) return answer(405);

  FileDescriptor file(OpenBeneath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return answer(StatusOfOpenError(errno));
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return answer(403);  // folders and devices are not served

  time_t since = 0;
  const bool not_modified = !if_modified_since.empty() && ParseHttpDate(if_modified_since, &since) &&
                            st.st_mtime <= since;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const size_t begin = out->size();
  AppendFileHead(path, st.st_mtime, not_modified ? std::nullopt : std::optional<uint64_t>(size), keep_alive,
                 version, out);
  StaticResponse result;
  result.status = not_modified ? 304 : 200;
  if (not_modified || head_only || size == 0) return result;
  result.body_bytes = size;
  if (size > kInlineBodyLimit) {
    result.file = std::move(file);
    result.length = size;
    return result;
  }
  if (!AppendFileBody(file.get(), size, out)) {
    // The file shrank or failed under us; the length already promised cannot be kept.
    out->resize(begin);
    result.status = 500;
    result.body_bytes = 0;
    AppendServerResponse(500, false, version, head_only, out);
  }
  return result;
}

void AppendServerResponse(int status, bool keep_alive, unsigned version, bool head_only, std::string* out,
                          std::string_view extra_headers) {
  const char* reason = ReasonPhrase(status);
  AppendCommonHead(out, status, reason);
  out->append(extra_headers);
  if (StatusHasNoBody(status)) {
    AppendConnection(out, keep_alive, version);
    out->append("\r\n");
    return;
  }
  std::string body = "<html><head><title>";
  body += reason;
  body += "</title></head><body>";
  body += reason;
  body += "</body></html>";
  out->append("Content-Type: text/html\r\nContent-Length: ");
  AppendNumber(out, body.size());
  out->append("\r\n");
  AppendConnection(out, keep_alive, version);
  out->append("\r\n");
  if (!head_only) out->append(body);
}

}  // namespace quorvel::httpd
