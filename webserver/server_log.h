// server_log.h: the access log (combined log format plus the extension's log text) and
// time-stamped error messages on stderr.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace quorvel::httpd {

struct AccessRecord {
  std::string_view remoteAddr;
  std::string_view method;
  std::string_view target;
  unsigned version = 11;
  int status = 0;
  uint64_t bytes = 0;
  std::string_view referer;
  std::string_view userAgent;
  std::string_view logText;   // appended by the extension; may be empty
};

class AccessLog {
 public:
  AccessLog() = default;
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // "-" writes to stdout; empty keeps the log off. False when the file cannot be opened.
  bool Open(const std::string& path);
  bool enabled() const { return !path_.empty(); }
  void Write(const AccessRecord& record);

  // Opens the file again at its path, which log rotation has given to a new file, and writes
  // there from the next line on. False, the old file kept, when it cannot be opened.
  bool Reopen();

  // One combined-format line, without the newline.
  static std::string ComposeLine(const AccessRecord& record, time_t when);

 private:
  std::string path_;  // set by Open only
  std::mutex mutex_;
  FILE* file_ = nullptr;  // replaced by Reopen, under mutex_
  bool owned_ = false;
};

// "2026-12-22T12:00:00Z quorvel-httpd: <message>" on stderr.
void LogError(std::string_view message);

}  // namespace quorvel::httpd
