// event_log_test.cpp: events reach the in-process record with their source and strings.
#include "platform/win32/event_log.h"

#include <gtest/gtest.h>

#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace {

using quorvel::platform::ClearRecordedEvents;
using quorvel::platform::RecordedEvents;

// Drives the event log through its public calls and reads the result back from the in-process
// record. That record is shared by the whole process, so each test clears it first, and an exact
// count then shows what the test itself added. The cases cover a plain error event, an event with
// several strings and raw bytes, and refused sources, types and handles.
TEST(EventLog, RecordsAnErrorEventUnderItsSource) {
  ClearRecordedEvents();
  HANDLE source = RegisterEventSourceW(nullptr, u"QuorvelIsapi.so");
  ASSERT_NE(source, nullptr);
  LPCSTR strings[] = {"A critical error has occurred initializing the ISAPI extension: "
                      "Page cache initialization failed"};
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_TRUE(DeregisterEventSource(source));

  const auto events = RecordedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "QuorvelIsapi.so");
  EXPECT_EQ(events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(events[0].category, 0);
  EXPECT_EQ(events[0].eventId, 0u);
  ASSERT_EQ(events[0].strings.size(), 1u);
  EXPECT_EQ(events[0].strings[0], strings[0]);
  EXPECT_TRUE(events[0].data.empty());
  ClearRecordedEvents();
  EXPECT_TRUE(RecordedEvents().empty());
}

TEST(EventLog, KeepsStringsAndRawData) {
  ClearRecordedEvents();
  HANDLE source = RegisterEventSourceW(nullptr, u"quorvel-test");
  ASSERT_NE(source, nullptr);
  LPCSTR strings[] = {"first", "second"};
  BYTE raw[] = {1, 2, 3};
  // Category, event id, string count and data size all differ here, so swapped arguments would
  // show.
  ASSERT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 4, 77, nullptr, 2, sizeof raw, strings, raw));
  DeregisterEventSource(source);
  const auto events = RecordedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].strings, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(events[0].data, (std::vector<BYTE>{1, 2, 3}));
  EXPECT_EQ(events[0].eventId, 77u);
  ClearRecordedEvents();
}

TEST(EventLog, RefusesBadSourcesAndHandles) {
  ClearRecordedEvents();
  // The source name is valid, so the error can only come from the server name.
  EXPECT_EQ(RegisterEventSourceW(u"remote-host", u"x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(RegisterEventSourceW(nullptr, u""), nullptr);

  HANDLE source = RegisterEventSourceW(nullptr, u"quorvel-test");
  ASSERT_NE(source, nullptr);
  LPCSTR strings[] = {"x"};
  // 0x40 is none of the defined event types, while the handle and the strings are good.
  EXPECT_FALSE(ReportEventA(source, 0x40, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(DeregisterEventSource(source));
  // The arguments are now valid, so the closed handle alone causes the failure.
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeregisterEventSource(source));
  // Shows that refused reports leave no entry behind.
  EXPECT_TRUE(RecordedEvents().empty());
}

}  // namespace
