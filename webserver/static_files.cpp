// static_files.cpp: static files (whole, by ranges, or not modified) and the server's own
// responses.
#include "webserver/static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "webserver/http_text.h"
#include "webserver/response_head.h"
#include "webserver/server_options.h"

namespace quorvel::httpd {
namespace {

constexpr uint64_t kInlineBodyLimit = 64 * 1024;  // larger bodies go out with sendfile
constexpr uint64_t kMultipartLimit = 256 * 1024;   // multipart bodies are built in memory
constexpr size_t kMaxRanges = 16;  // resuming and byte serving ask for a few ranges, not more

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

// What every response about one opened file needs.
struct FileReply {
  std::string_view path;
  const struct stat& st;
  bool keep_alive;
  unsigned version;
  bool headOnly;
  std::string* out;
  const std::string* bytes;  // the whole file when kept in memory; else read from its descriptor

  uint64_t size() const { return static_cast<uint64_t>(st.st_size); }
};

StaticResponse WithStatus(int status) {
  StaticResponse result;
  result.status = status;
  return result;
}

void AppendField(std::string* out, std::string_view name, std::string_view value) {
  out->append(name);
  out->append(": ");
  out->append(value);
  out->append("\r\n");
}

void AppendContentLength(std::string* out, uint64_t length) {
  out->append("Content-Length: ");
  AppendNumber(out, length);
  out->append("\r\n");
}

// "Content-Range: bytes 0-99/1000" for a non-empty range.
void AppendContentRange(std::string* out, ByteRange range, uint64_t size) {
  out->append("Content-Range: bytes ");
  AppendNumber(out, range.offset);
  out->push_back('-');
  AppendNumber(out, range.offset + range.length - 1);
  out->push_back('/');
  AppendNumber(out, size);
  out->append("\r\n");
}

// The status line and the fields of every file response; the caller adds its own, then EndHead.
void BeginFileHead(const FileReply& reply, int status) {
  AppendCommonHead(reply.out, status, ReasonPhrase(status));
  AppendField(reply.out, "Last-Modified", FormatHttpDate(reply.st.st_mtime));
  if (status != 304) reply.out->append("Accept-Ranges: bytes\r\n");
}

void EndHead(const FileReply& reply) {
  AppendConnection(reply.out, reply.keep_alive, reply.version);
  reply.out->append("\r\n");
}

// Appends `range` of `fd`; false when fewer bytes could be read.
bool ReadFileBytes(int fd, ByteRange range, std::string* out) {
  const size_t start = out->size();
  out->resize(start + range.length);
  size_t done = 0;
  while (done < range.length) {
    const off_t offset = static_cast<off_t>(range.offset + done);
    const ssize_t n = pread(fd, out->data() + start + done, range.length - done, offset);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done == range.length;
}

// Appends `range` of the reply's file: from the bytes kept, which hold the range, or from `fd`.
bool AppendFileBytes(const FileReply& reply, int fd, ByteRange range, std::string* out) {
  if (reply.bytes == nullptr) return ReadFileBytes(fd, range, out);
  out->append(*reply.bytes, range.offset, range.length);
  return true;
}

// Replaces the response begun at `begin` in `out`: the file shrank or failed under us, and the
// length already promised cannot be kept.
StaticResponse ReadFailed(const FileReply& reply, size_t begin) {
  reply.out->resize(begin);
  AppendServerResponse(500, false, reply.version, reply.headOnly, reply.out);
  return WithStatus(500);
}

// 200 with the whole file or 206 with `range` of it; a large body is left to the caller.
StaticResponse SendBody(const FileReply& reply, FileDescriptor file, int status, ByteRange range) {
  const size_t begin = reply.out->size();
  BeginFileHead(reply, status);
  AppendField(reply.out, "Content-Type", MediaTypeOf(reply.path));
  if (status == 206) AppendContentRange(reply.out, range, reply.size());
  AppendContentLength(reply.out, range.length);
  EndHead(reply);
  StaticResponse result = WithStatus(status);
  if (reply.headOnly || range.length == 0) return result;
  result.bodyBytes = range.length;
  if (range.length > kInlineBodyLimit) {
    result.file = std::move(file);
    result.offset = range.offset;
    result.length = range.length;
    return result;
  }
  if (!AppendFileBytes(reply, file.get(), range, reply.out)) return ReadFailed(reply, begin);
  return result;
}

StaticResponse SendWhole(const FileReply& reply, FileDescriptor file) {
  return SendBody(reply, std::move(file), 200, {0, reply.size()});
}

// A boundary of random hex digits, so that no file can hold the one that frames its parts.
std::string NewBoundary() {
  unsigned char bytes[12];
  arc4random_buf(bytes, sizeof bytes);
  std::string boundary;
  for (const unsigned char byte : bytes) {
    boundary.push_back("0123456789abcdef"[byte >> 4]);
    boundary.push_back("0123456789abcdef"[byte & 15]);
  }
  return boundary;
}

// 206 multipart/byteranges with `ranges` in the order asked. The body is built in memory, so a
// set larger than kMultipartLimit gets the whole file instead.
StaticResponse SendMultipart(const FileReply& reply, FileDescriptor file, std::span<const ByteRange> ranges) {
  const std::string boundary = NewBoundary();
  std::vector<std::string> partHeads;
  partHeads.reserve(ranges.size());
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  uint64_t length = closing.size();
  for (const ByteRange& range : ranges) {
    std::string head = (partHeads.empty() ? "--" : "\r\n--") + boundary + "\r\n";
    AppendField(&head, "Content-Type", MediaTypeOf(reply.path));
    AppendContentRange(&head, range, reply.size());
    head.append("\r\n");
    length += head.size() + range.length;
    partHeads.push_back(std::move(head));
  }
  if (length > kMultipartLimit) return SendWhole(reply, std::move(file));

  const size_t begin = reply.out->size();
  BeginFileHead(reply, 206);
  AppendField(reply.out, "Content-Type", "multipart/byteranges; boundary=" + boundary);
  AppendContentLength(reply.out, length);
  EndHead(reply);
  StaticResponse result = WithStatus(206);
  if (reply.headOnly) return result;
  result.bodyBytes = length;
  reply.out->reserve(reply.out->size() + length);
  for (size_t i = 0; i < ranges.size(); ++i) {
    reply.out->append(partHeads[i]);
    if (!AppendFileBytes(reply, file.get(), ranges[i], reply.out)) return ReadFailed(reply, begin);
  }
  reply.out->append(closing);
  return result;
}

StaticResponse SendUnsatisfiable(const FileReply& reply) {
  std::string fields = "Accept-Ranges: bytes\r\nContent-Range: bytes */";
  AppendNumber(&fields, reply.size());
  fields.append("\r\n");
  AppendServerResponse(416, reply.keep_alive, reply.version, reply.headOnly, reply.out, fields);
  return WithStatus(416);
}

bool IsNotModifiedSince(std::string_view ifModifiedSince, time_t modified) {
  time_t since = 0;
  return !ifModifiedSince.empty() && ParseHttpDate(ifModifiedSince, &since) && modified <= since;
}

// True when the If-Range validator (none counts as true) still names the file: only its exact
// Last-Modified date does, and not during the second it names, in which the file may change
// again under the same date. No ETag is sent, so no entity tag matches.
bool IfRangeHolds(std::string_view ifRange, time_t modified) {
  if (ifRange.empty()) return true;
  time_t date = 0;
  return ParseHttpDate(ifRange, &date) && date == modified && modified < time(nullptr);
}

bool AnyOverlap(std::span<const ByteRange> ranges) {
  for (size_t i = 0; i < ranges.size(); ++i)
    for (size_t j = i + 1; j < ranges.size(); ++j)
      if (ranges[i].offset < ranges[j].offset + ranges[j].length &&
          ranges[j].offset < ranges[i].offset + ranges[i].length)
        return true;
  return false;
}

// The whole file, the ranges the request asks for, or 416 when none of them is in the file.
StaticResponse SendFile(const FileReply& reply, FileDescriptor file, const FileConditions& conditions) {
  if (conditions.range.empty() || !IfRangeHolds(conditions.ifRange, reply.st.st_mtime))
    return SendWhole(reply, std::move(file));
  std::vector<ByteRange> ranges;
  switch (ParseByteRanges(conditions.range, reply.size(), &ranges)) {
    case RangeSet::kIgnored: return SendWhole(reply, std::move(file));
    case RangeSet::kUnsatisfiable: return SendUnsatisfiable(reply);
    case RangeSet::kSatisfiable: break;
  }
  // Many or overlapping ranges would multiply the work and the bytes one request costs.
  if (ranges.size() > kMaxRanges || AnyOverlap(ranges)) return SendWhole(reply, std::move(file));
  if (ranges.size() == 1) return SendBody(reply, std::move(file), 206, ranges.front());
  return SendMultipart(reply, std::move(file), ranges);
}

// The file's answer once it is known to be a regular file: its body, part of it, or 304.
StaticResponse ServeFile(const FileReply& reply, FileDescriptor file, const FileConditions& conditions) {
  if (!IsNotModifiedSince(conditions.ifModifiedSince, reply.st.st_mtime))
    return SendFile(reply, std::move(file), conditions);
  BeginFileHead(reply, 304);
  EndHead(reply);
  return WithStatus(304);
}

// The whole of a small regular file, to keep; none for a larger one or a short read.
std::shared_ptr<const KeptFile> ReadWhole(int fd, const struct stat& st, std::string_view path) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > StaticFiles::kKeptFileLimit) return nullptr;
  auto kept = std::make_shared<KeptFile>(KeptFile{std::string(path), st, {}});
  if (!ReadFileBytes(fd, {0, size}, &kept->bytes)) return nullptr;
  return kept;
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

// `path` as a URL path: every byte but unreserved ones, sub-delimiters, ":", "@" and "/" escaped.
std::string EncodePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x80 && std::isalnum(u) != 0) || kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[u >> 4]);
    out.push_back(kHex[u & 15]);
  }
  return out;
}

// The Location field that sends a client from folder `path` to the same path with a final "/".
std::string FolderLocation(std::string_view path, std::string_view query) {
  std::string field = "Location: " + EncodePath(path) + "/";
  if (!query.empty()) field += "?" + std::string(query);
  return field + "\r\n";
}

// True for `root` itself and for anything below it.
bool IsBeneath(std::string_view where, std::string_view root) {
  return where == root || (where.size() > root.size() && where.substr(0, root.size()) == root &&
                           where[root.size()] == '/');
}

}  // namespace

bool StaticFiles::Open(const std::string& root, std::vector<std::string> indexNames) {
  char real[PATH_MAX];
  if (realpath(root.c_str(), real) == nullptr) return false;
  root_ = real;
  indexNames_ = std::move(indexNames);
  rootFd_ = FileDescriptor(open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return rootFd_.valid();
}

int StaticFiles::OpenBeneath(std::string_view path, int flags) const {
  // Relative to the root descriptor: without its leading "/", and "." for the root itself.
  const size_t first = path.find_first_not_of('/');
  const std::string relative = first == std::string_view::npos ? std::string(".") : std::string(path.substr(first));
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, rootFd_.get(), relative.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);

  // Without openat2, open normally and check where the descriptor really points.
  FileDescriptor plain(openat(rootFd_.get(), relative.c_str(), flags | O_CLOEXEC));
  if (!plain.valid()) return -1;
  if (IsBeneath(DescriptorPath(plain.get()), root_)) return plain.release();
  plain.reset();
  errno = EXDEV;
  return -1;
}

FileDescriptor StaticFiles::OpenIndex(std::string_view folder, struct stat* st, std::string* path) const {
  for (const std::string& name : indexNames_) {
    *path = std::string(folder) + name;
    FileDescriptor file(OpenBeneath(*path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (file.valid() && fstat(file.get(), st) == 0 && S_ISREG(st->st_mode)) return file;
  }
  return FileDescriptor();
}

int StaticFiles::CheckScriptPath(std::string_view path) const {
  const auto now = CacheClock::now();
  if (const std::optional<int> answer = scriptPaths_.Find(path, now)) return *answer;
  const int answer = CheckScriptPathNow(path);
  scriptPaths_.Store(path, answer, now);
  return answer;
}

int StaticFiles::CheckScriptPathNow(std::string_view path) const {
  const FileDescriptor file(OpenBeneath(path, O_PATH));
  if (file.valid()) return 0;
  return errno == EXDEV || errno == ELOOP || errno == EACCES ? 403 : 0;
}

StaticResponse StaticFiles::Serve(std::string_view method, std::string_view path, std::string_view query,
                                  const FileConditions& conditions, bool keep_alive, unsigned version,
                                  std::string* out) const {
  const bool headOnly = method == "HEAD";
  auto answer = [&](int status, std::string_view fields = {}) {
    AppendServerResponse(status, keep_alive, version, headOnly, out, fields);
    return WithStatus(status);
  };
  if (method != "GET" && !headOnly) return answer(405, "Allow: GET, HEAD\r\n");
  auto reply = [&](const std::string_view filePath, const struct stat& st, const std::string* bytes) {
    return FileReply{filePath, st, keep_alive, version, headOnly, out, bytes};
  };
  const auto now = CacheClock::now();
  if (const auto kept = keptFiles_.Find(path, now)) {
    const KeptFile& file = **kept;
    return ServeFile(reply(file.path, file.st, &file.bytes), FileDescriptor(), conditions);
  }

  const std::string_view requestPath = path;
  FileDescriptor file(OpenBeneath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return answer(StatusOfOpenError(errno));
  struct stat st {};
  if (fstat(file.get(), &st) != 0) return answer(403);
  std::string indexPath;
  if (S_ISDIR(st.st_mode) && !indexNames_.empty()) {
    // Without the "/", the index page's relative links would resolve against the parent folder.
    if (path.back() != '/') return answer(301, FolderLocation(path, query));
    file = OpenIndex(path, &st, &indexPath);
    if (!file.valid()) return answer(403);
    path = indexPath;
  }
  if (!S_ISREG(st.st_mode)) return answer(403);  // folders and devices are not served

  if (const auto kept = ReadWhole(file.get(), st, path)) {
    keptFiles_.Store(requestPath, kept, now);
    return ServeFile(reply(kept->path, kept->st, &kept->bytes), FileDescriptor(), conditions);
  }
  return ServeFile(reply(path, st, nullptr), std::move(file), conditions);
}

void AppendServerResponse(int status, bool keep_alive, unsigned version, bool headOnly, std::string* out,
                          std::string_view extraHeaders) {
  const char* reason = ReasonPhrase(status);
  AppendCommonHead(out, status, reason);
  out->append(extraHeaders);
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
  if (!headOnly) out->append(body);
}

}  // namespace quorvel::httpd
