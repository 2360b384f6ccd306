// static_files.h: files of the site served by the server itself, the responses the server
// writes on its own behalf (errors, 304, 405), and opening paths without leaving the root.
#pragma once
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webserver/file_descriptor.h"
#include "webserver/expiring_cache.h"

namespace quorvel::httpd {

// The request's fields that decide whether and which part of a file is sent; empty when absent.
struct FileConditions {
  std::string_view ifModifiedSince;
  std::string_view range;
  std::string_view ifRange;
};

struct StaticResponse {
  int status = 200;
  FileDescriptor file;  // when valid: `length` bytes from `offset` follow the head
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t bodyBytes = 0;   // body bytes of the response, for the access log
};

// A small file read whole, as it was when read.
struct KeptFile {
  std::string path;  // the file's own path: a folder's index document's
  struct stat st;
  std::string bytes;
};

class StaticFiles {
 public:
  // Files of at most this size are kept in memory, ExpiringCache::kCapacity of them at most.
  static constexpr uint64_t kKeptFileLimit = 16 * 1024;

  // A script path's answer and a small file read whole are kept for `validity`.
  explicit StaticFiles(std::chrono::steady_clock::duration validity = std::chrono::seconds(1))
      : scriptPaths_(validity), keptFiles_(validity) {}

  // `root` must be an absolute folder; false when it cannot be opened. A folder is served by
  // the first of `indexNames` it holds; with none, folders are refused.
  bool Open(const std::string& root, std::vector<std::string> indexNames = {});

  // Appends the whole response for `path` (decoded, normalised) to `out`: the file, one range of
  // it or several as multipart/byteranges, 304 or 416. Small bodies are copied in, a larger file
  // or range is left to the caller through the returned descriptor; a small file is served as
  // it was read up to the validity before. A folder's path without its final "/" is redirected
  // to the path with it, keeping the raw `query`.
  StaticResponse Serve(std::string_view method, std::string_view path, std::string_view query,
                       const FileConditions& conditions, bool keep_alive, unsigned version,
                       std::string* out) const;

  // 0 when `path` may be handed on, 403 when it (or a folder on the way) is a link leaving the
  // root. A missing file is fine: the extension answers for it. The answer may be up to the
  // validity old.
  int CheckScriptPath(std::string_view path) const;

 private:
  int CheckScriptPathNow(std::string_view path) const;

  // A descriptor for `path` opened with `flags`, resolved without leaving the root; -1 with errno.
  int OpenBeneath(std::string_view path, int flags) const;

  // The first index document of `folder` (ending in "/") that is a regular file inside the root,
  // with its status and path; invalid when there is none.
  FileDescriptor OpenIndex(std::string_view folder, struct stat* st, std::string* path) const;

  FileDescriptor rootFd_;
  std::string root_;  // real path of the root
  std::vector<std::string> indexNames_;
  mutable ExpiringCache<int> scriptPaths_;
  mutable ExpiringCache<std::shared_ptr<const KeptFile>> keptFiles_;
};

// A complete response of the server's own with a short HTML body (none for HEAD).
// `extraHeaders` are whole lines ending in CRLF.
void AppendServerResponse(int status, bool keep_alive, unsigned version, bool headOnly, std::string* out,
                          std::string_view extraHeaders = {});

}  // namespace quorvel::httpd
