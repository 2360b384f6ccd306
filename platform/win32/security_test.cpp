// security_test.cpp: impersonation is per thread and survives the token handle's close.
#include "platform/win32/security.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/win32/last_error.h"
#include "platform/win32/wait.h"

namespace {

// Checks that tokens report their user, that impersonation stays within one thread and outlasts
// the token's handle, and that wrong arguments are refused. Two helpers turn the buffer-and-size
// calls into strings, so that tests can compare the current user before, during and after
// impersonation. Each test that impersonates on the main thread also reverts there, because the
// state would otherwise carry over into later tests.
std::string CurrentUser() {
  char name[256];
  DWORD size = sizeof name;
  EXPECT_TRUE(GetUserNameA(name, &size));
  return std::string(name, size - 1);
}

std::string TokenUser(HANDLE token) {
  char name[256];
  DWORD size = sizeof name;
  if (!GetTokenUserName(token, name, &size)) return "<none>";
  // On success size counts the NUL, which the string must leave out.
  return std::string(name, size - 1);
}

TEST(Security, TokensNameTheirUser) {
  HANDLE alice = CreateUserToken("alice");
  HANDLE self = CreateUserToken("");
  ASSERT_NE(alice, nullptr);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(TokenUser(alice), "alice");
  EXPECT_EQ(TokenUser(self), CurrentUser());  // the server's own identity

  char tiny[3];
  DWORD size = sizeof tiny;
  EXPECT_FALSE(GetTokenUserName(alice, tiny, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Five letters and the NUL; the failed call replaced the 3 passed in.
  EXPECT_EQ(size, 6u);
  CloseHandle(alice);
  CloseHandle(self);
  EXPECT_EQ(TokenUser(alice), "<none>");
}

TEST(Security, EachThreadImpersonatesItsOwnToken) {
  const std::string processUser = CurrentUser();
  HANDLE tokens[] = {CreateUserToken("alice"), CreateUserToken("bob")};
  std::string seen[2], afterRevert[2];
  // Each thread writes only its own index, so the arrays need no lock.
  HANDLE seenHandle[2] = {};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      // The impersonation record is thread-local, so a new thread starts with an empty one.
      EXPECT_EQ(GetThreadTokenHandle(), nullptr);
      ASSERT_TRUE(SetThreadToken(nullptr, tokens[i]));
      seenHandle[i] = GetThreadTokenHandle();
      seen[i] = CurrentUser();
      ASSERT_TRUE(RevertToSelf());
      afterRevert[i] = CurrentUser();
    });
  }
  // The results may be read only after both threads have finished.
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen[0], "alice");
  EXPECT_EQ(seen[1], "bob");
  EXPECT_EQ(seenHandle[0], tokens[0]);
  EXPECT_EQ(seenHandle[1], tokens[1]);
  EXPECT_EQ(afterRevert[0], processUser);
  EXPECT_EQ(afterRevert[1], processUser);
  EXPECT_EQ(CurrentUser(), processUser);  // this thread never impersonated
  for (HANDLE t : tokens) CloseHandle(t);
}

TEST(Security, ImpersonationOutlivesTheClosedHandle) {
  HANDLE token = CreateUserToken("carol");
  ASSERT_TRUE(SetThreadToken(nullptr, token));
  CloseHandle(token);
  EXPECT_EQ(CurrentUser(), "carol");
  ASSERT_TRUE(SetThreadToken(nullptr, nullptr));  // a NULL token reverts
  EXPECT_EQ(GetThreadTokenHandle(), nullptr);
  // The process's user is not known in advance, so the test only rules out the token's name.
  EXPECT_NE(CurrentUser(), "carol");
}

TEST(Security, RefusesWhatIsNotAToken) {
  EXPECT_FALSE(SetThreadToken(nullptr, reinterpret_cast<HANDLE>(0x12345)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetThreadTokenHandle(), nullptr);
  HANDLE token = CreateUserToken("dave");
  HANDLE thread = nullptr;
  // Any non-null thread pointer is refused before the token is looked at.
  EXPECT_FALSE(SetThreadToken(&thread, token));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(token);
}

}  // namespace
