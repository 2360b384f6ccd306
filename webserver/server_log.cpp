// server_log.cpp: access-log lines and error messages.
#include "webserver/server_log.h"

#include <ctime>

#include "webserver/http_text.h"

namespace quorvel::httpd {
namespace {

// Quotes and control characters would break the line's fields, so they are escaped.
void AppendEscaped(std::string* out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The backslash is escaped too, so that a literal \x22 in the input cannot be mistaken for an
    // escaped quote.
    if (c == '"' || c == '\\' || u < 0x20 || u == 0x7F) {
      out->append("\\x");
      // High four bits first, then the low ones: a quote, 0x22, becomes \x22.
      out->push_back(kHex[u >> 4]);
      out->push_back(kHex[u & 15]);
    } else {
      out->push_back(c);
    }
  }
}

void AppendQuotedOrDash(std::string* out, std::string_view text) {
  out->push_back('"');
  if (text.empty()) out->push_back('-');
  else AppendEscaped(out, text);
  out->push_back('"');
}

}  // namespace

AccessLog::~AccessLog() {
  // stdout is not owned and must stay open for the rest of the process.
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

bool AccessLog::Open(const std::string& path) {
  if (path.empty()) return true;
  if (path == "-") {
    file_ = stdout;
  } else {
    // Append mode keeps the lines already in the file; "e" closes the descriptor on exec, so child
    // programs do not inherit it.
    file_ = std::fopen(path.c_str(), "ae");
    owned_ = file_ != nullptr;
  }
  // A non-empty path_ is what enabled() tests, so it is set only once there is a file to write to.
  if (file_ != nullptr) path_ = path;
  return file_ != nullptr;
}

bool AccessLog::Reopen() {
  // With stdout, or with the log off, there is nothing to reopen, which counts as success.
  if (!owned_) return true;
  // Opened before the lock is taken, so writers do not wait for it, and before the old file is
  // closed, so a failure leaves that one in use.
  FILE* const fresh = std::fopen(path_.c_str(), "ae");
  if (fresh == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fclose(file_);
  file_ = fresh;
  return true;
}

std::string AccessLog::ComposeLine(const AccessRecord& r, time_t when) {
  std::string line;
  line.reserve(256);
  AppendEscaped(&line, r.remoteAddr.empty() ? std::string_view("-") : r.remoteAddr);
  line += " - - [";
  line += LogDateText(when);
  line += "] \"";
  AppendEscaped(&line, r.method);
  line += ' ';
  AppendEscaped(&line, r.target);
  // Any version other than 10 is written as HTTP/1.1.
  line += r.version == 10 ? " HTTP/1.0\" " : " HTTP/1.1\" ";
  line += std::to_string(r.status);
  line += ' ';
  line += r.bytes == 0 ? std::string("-") : std::to_string(r.bytes);
  line += ' ';
  AppendQuotedOrDash(&line, r.referer);
  line += ' ';
  AppendQuotedOrDash(&line, r.userAgent);
  if (!r.logText.empty()) {
    line += ' ';
    AppendEscaped(&line, r.logText);
  }
  return line;
}

void AccessLog::Write(const AccessRecord& record) {
  // Reads path_ without the lock, so Open must be finished before other threads write.
  if (!enabled()) return;
  std::string line = ComposeLine(record, time(nullptr));
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  // The line and its newline go out in one locked call, so lines of different threads do not mix.
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

void LogError(std::string_view message) {
  const time_t now = time(nullptr);
  // gmtime_r fills a local struct, where gmtime would share one between threads.
  struct tm tm {};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line = std::string(stamp) + " quorvel-httpd: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quorvel::httpd
