// request_stats.h: IRequestStats, the request counters the extension offers, and
// CNoRequestStats, the policy of this build, which gathers none.
#pragma once
#include "platform/com/unknown.h"

namespace quorvel {

class IRequestStats : public IUnknown {
 public:
  virtual LONG GetTotalRequests() = 0;
  virtual LONG GetFailedRequests() = 0;
  virtual LONG GetAverageResponseTime() = 0;
  virtual LONG GetCurrentWaiting() = 0;
  virtual LONG GetMaxWaiting() = 0;
  virtual LONG GetActiveThreads() = 0;

 protected:
  ~IRequestStats() = default;
};

class CNoRequestStats {
 public:
  LONG TotalRequests() const { return 0; }
  LONG FailedRequests() const { return 0; }
  LONG AverageResponseTime() const { return 0; }
  LONG CurrentWaiting() const { return 0; }
  LONG MaxWaiting() const { return 0; }
  LONG ActiveThreads() const { return 0; }
};

}  // namespace quorvel

QUORVEL_INTERFACE_ID(quorvel::IRequestStats, "{2B75C68D-0DDF-48D6-B58A-CC7C2387A6F2}");
