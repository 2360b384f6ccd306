// security.cpp: token objects and the per-thread impersonation state.
#include "platform/win32/security.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/win32/kernel_object.h"
#include "platform/win32/last_error.h"

namespace quorvel::platform {
namespace {

// Keeps user names in handle-backed token objects and records, per thread, which token that thread
// impersonates. SetThreadToken resolves a handle to its token and stores both in a thread-local
// record, which RevertToSelf clears. Name queries read a token directly or, for the calling
// thread, fall back to the account of the process's effective uid. Both kinds end in one routine
// that applies the buffer-size rules.
class AccessToken final : public KernelObject {
 public:
  explicit AccessToken(std::string user) : user_(std::move(user)) {}
  const std::string& user() const { return user_; }

 private:
  const std::string user_;
};

struct Impersonation {
  HANDLE handle = nullptr;
  std::shared_ptr<AccessToken> token;
};

thread_local Impersonation t_impersonation;

std::string ProcessUserName() {
  const uid_t uid = geteuid();
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // A uid without an account entry gives 0 with a null result, so the pointer is tested as well.
  // The name points into the local buffer and has to be copied into the returned string.
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

BOOL DeliverUserName(const std::string& user, LPSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The count includes the NUL: "alice" needs 6.
  const auto needed = static_cast<DWORD>(user.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, user.c_str(), needed);
  *size = needed;
  return TRUE;
}

}  // namespace
}  // namespace quorvel::platform

using quorvel::platform::t_impersonation;

HANDLE CreateUserToken(LPCSTR userName) {
  using namespace quorvel::platform;
  std::string user = userName && *userName ? std::string(userName) : ProcessUserName();
  return RegisterHandle(std::make_shared<AccessToken>(std::move(user)));
}

BOOL SetThreadToken(PHANDLE Thread, HANDLE Token) {
  using namespace quorvel::platform;
  if (Thread) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!Token) return RevertToSelf();
  auto token = LookupHandleAs<AccessToken>(Token);
  if (!token) return FALSE;
  // The shared pointer keeps the token alive after its handle is closed. A failed lookup returns
  // before this line, so the earlier impersonation stays in force.
  t_impersonation = {Token, std::move(token)};
  return TRUE;
}

BOOL RevertToSelf() {
  t_impersonation = {};
  return TRUE;
}

HANDLE GetThreadTokenHandle() { return t_impersonation.handle; }

BOOL GetTokenUserName(HANDLE token, LPSTR buffer, LPDWORD size) {
  using namespace quorvel::platform;
  const auto object = LookupHandleAs<AccessToken>(token);
  if (!object) return FALSE;
  return DeliverUserName(object->user(), buffer, size);
}

BOOL GetUserNameA(LPSTR lpBuffer, LPDWORD pcbBuffer) {
  using namespace quorvel::platform;
  const std::string user =
      t_impersonation.token ? t_impersonation.token->user() : ProcessUserName();
  return DeliverUserName(user, lpBuffer, pcbBuffer);
}
