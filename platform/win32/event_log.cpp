// event_log.cpp: event sources as handles, syslog output and the in-process record.
#include "platform/win32/event_log.h"

#include <syslog.h>

#include <deque>
#include <memory>
#include <mutex>

#include "platform/win32/code_page.h"
#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"

namespace quorvel::platform {
namespace {

// Turns each report into one syslog message and one entry of a bounded in-process record. A source
// is a handle object that carries only a name, converted to UTF-8 when it is registered.
// ReportEventA looks the source up, checks the arguments, builds the whole event, then writes to
// syslog and last adds to the record. Syslog and the record have separate locks, so events from
// two threads may appear in a different order in each.
class EventSource final : public KernelObject {
 public:
  explicit EventSource(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  const std::string name_;
};

class EventRecord {
 public:
  void Add(RecordedEvent event) {
    std::lock_guard lock(mutex_);
    // Makes room before adding: with 1000 events held, the next one pushes out the oldest.
    if (events_.size() == kRecordedEventLimit) events_.pop_front();
    events_.push_back(std::move(event));
  }
  // Copies under the lock, so the caller can walk the result while other threads keep adding.
  std::vector<RecordedEvent> Copy() {
    std::lock_guard lock(mutex_);
    return {events_.begin(), events_.end()};
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<RecordedEvent> events_;
};

EventRecord& Record() {
  // Never deleted, so the record can still be used while static objects are destroyed at exit.
  static EventRecord* record = new EventRecord;
  return *record;
}

// Accepts exactly one type at a time. Success is 0, so a test for nonzero would not do, and a
// combination such as 0x0003 is refused.
bool IsEventType(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: case EVENTLOG_ERROR_TYPE: case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_INFORMATION_TYPE: case EVENTLOG_AUDIT_SUCCESS: case EVENTLOG_AUDIT_FAILURE:
      return true;
    default:
      return false;
  }
}

int SyslogPriority(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    case EVENTLOG_AUDIT_FAILURE: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

// openlog keeps the ident pointer and is process-wide, so each event opens and closes
// the log under one lock.
void WriteToSyslog(const std::string& ident, int priority, const std::string& message) {
  static std::mutex* syslogMutex = new std::mutex;
  std::lock_guard lock(*syslogMutex);
  openlog(ident.c_str(), LOG_PID, LOG_USER);
  // The message goes in as an argument and not as the format, so a percent sign in it is printed
  // as it stands.
  syslog(priority, "%s", message.c_str());
  closelog();
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

std::vector<RecordedEvent> RecordedEvents() { return Record().Copy(); }

void ClearRecordedEvents() { Record().Clear(); }

}  // namespace quorvel::platform

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
  using namespace quorvel::platform;
  // A null and an empty server name both mean the local computer.
  if (lpUNCServerName && *lpUNCServerName) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  std::string name;
  if (!lpSourceName || !Utf16ToUtf8(lpSourceName, &name) || name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return RegisterHandle(std::make_shared<EventSource>(std::move(name)));
}

BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID /*lpUserSid*/,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData) {
  using namespace quorvel::platform;
  const auto source = LookupHandleAs<EventSource>(hEventLog);
  if (!source) return FALSE;
  // A null array is accepted only when its count is zero.
  if (!IsEventType(wType) || (wNumStrings > 0 && !lpStrings) || (dwDataSize > 0 && !lpRawData)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  RecordedEvent event{source->name(), wType, wCategory, dwEventID, {}, {}};
  std::string message;
  for (WORD i = 0; i < wNumStrings; ++i) {
    // A null entry ends the call before anything is written, so a bad report reaches neither
    // syslog nor the record.
    if (!lpStrings[i]) return Fail(ERROR_INVALID_PARAMETER);
    event.strings.emplace_back(lpStrings[i]);
    if (i > 0) message += ' ';
    message += lpStrings[i];
  }
  const auto* raw = static_cast<const BYTE*>(lpRawData);
  if (dwDataSize > 0) event.data.assign(raw, raw + dwDataSize);
  WriteToSyslog(event.source, SyslogPriority(wType), message);
  Record().Add(std::move(event));
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
  using namespace quorvel::platform;
  // The typed lookup comes first, so a handle of another kind is not closed by this call.
  if (!LookupHandleAs<EventSource>(hEventLog)) return FALSE;
  return UnregisterHandle(hEventLog) ? TRUE : FALSE;
}
