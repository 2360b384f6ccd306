// event_log.h: the application event log. Events go to syslog(3) under the source's name
// and are also kept in an in-process record (the newest kRecordedEventLimit) that
// RecordedEvents() reads.
#pragma once
#include <string>
#include <vector>

#include "platform/win32/types.h"

using PSID = void*;

#define EVENTLOG_SUCCESS 0x0000u
#define EVENTLOG_ERROR_TYPE 0x0001u
#define EVENTLOG_WARNING_TYPE 0x0002u
#define EVENTLOG_INFORMATION_TYPE 0x0004u
#define EVENTLOG_AUDIT_SUCCESS 0x0008u
#define EVENTLOG_AUDIT_FAILURE 0x0010u

// A handle for writing events under `lpSourceName`; only the local computer
// (lpUNCServerName NULL) is served, others fail with ERROR_NOT_SUPPORTED.
HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
// Writes one event. Error events go to syslog at LOG_ERR, warnings at LOG_WARNING, the
// others at LOG_INFO (audit failures at LOG_NOTICE); the strings are joined by spaces.
BOOL ReportEventA(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCSTR* lpStrings, LPVOID lpRawData);
BOOL DeregisterEventSource(HANDLE hEventLog);

namespace quorvel::platform {

struct RecordedEvent {
  std::string source;  // UTF-8
  WORD type;
  WORD category;
  DWORD eventId;
  std::vector<std::string> strings;
  std::vector<BYTE> data;
};

inline constexpr size_t kRecordedEventLimit = 1000;

// A copy of the recorded events, oldest first.
std::vector<RecordedEvent> RecordedEvents();
void ClearRecordedEvents();

}  // namespace quorvel::platform
