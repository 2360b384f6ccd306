// internet_security_manager_test.cpp: the credentials policy by host, through CoCreateInstance.
#include "platform/zones/internet_security_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/com/com_runtime.h"

namespace {

// Creates the manager by its class id, so each test also runs through the class registration and
// factory, and then talks to the object through its interface alone.
class ZoneManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // S_FALSE, for a thread already initialized, counts as success too and needs its
    // CoUninitialize just the same.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_EQ(CoCreateInstance(CLSID_InternetSecurityManager, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(&manager_)),
              S_OK);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so the pointer may still be null. The object is
    // released before COM is shut down.
    if (manager_ != nullptr) manager_->Release();
    CoUninitialize();
  }
  IInternetSecurityManager* manager_ = nullptr;
};

// The refused rows include loopback text in the wrong place: as the start of a longer host name,
// after an '@' in the path, or with no scheme before it.
TEST_F(ZoneManager, CredentialsSilentOnlyForLoopbackHosts) {
  struct Case {
    std::u16string url;
    bool silent;
  } cases[] = {
      {u"http://localhost/x", true},       {u"http://LOCALHOST:8080/", true},
      {u"http://127.0.0.1/", true},        {u"http://127.10.2.3:81/a?b", true},
      {u"http://[::1]:8080/", true},       {u"http://user:pw@127.0.0.1/", true},
      {u"http://example.com/", false},     {u"http://127.0.0.1.example.com/", false},
      {u"http://localhost.evil/", false},  {u"http://evil/@127.0.0.1/", false},
      {u"http://10.0.0.1/", false},        {u"http://[::2]/", false},
      {u"localhost", false},               {u"", false},
  };
  for (const Case& c : cases) {
    // The silent policy is 0, so a buffer starting at 0 would hide a missing write.
    DWORD policy = 0xFFFF;
    const HRESULT hr = manager_->ProcessUrlAction(c.url.c_str(), URLACTION_CREDENTIALS_USE,
                                                  reinterpret_cast<BYTE*>(&policy), sizeof policy,
                                                  nullptr, 0, PUAF_NOUI, 0);
    EXPECT_TRUE(SUCCEEDED(hr));
    EXPECT_EQ(policy == URLPOLICY_CREDENTIALS_SILENT_LOGON_OK, c.silent) << std::string(c.url.begin(), c.url.end());
    // The return code must tell the same story as the policy: S_OK for silent use, S_FALSE for a
    // prompt.
    EXPECT_EQ(hr == S_OK, c.silent);
  }
}

TEST_F(ZoneManager, BadArgumentsAndOtherActions) {
  DWORD policy = 0;
  auto* out = reinterpret_cast<BYTE*>(&policy);
  EXPECT_EQ(manager_->ProcessUrlAction(nullptr, URLACTION_CREDENTIALS_USE, out, 4, nullptr, 0, 0, 0), E_INVALIDARG);
  // Two bytes can't hold the DWORD policy.
  EXPECT_EQ(manager_->ProcessUrlAction(u"http://localhost/", URLACTION_CREDENTIALS_USE, out, 2, nullptr, 0, 0, 0),
            E_INVALIDARG);
  EXPECT_EQ(manager_->ProcessUrlAction(u"http://localhost/", 0x1000, out, 4, nullptr, 0, 0, 0), INET_E_DEFAULT_ACTION);
  IUnknown* unknown = nullptr;
  // A successful query hands out a reference of its own, released here so that the one in TearDown
  // remains the last.
  ASSERT_EQ(manager_->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
  unknown->Release();
  IClassFactory* factory = nullptr;
  EXPECT_EQ(manager_->QueryInterface(IID_PPV_ARGS(&factory)), E_NOINTERFACE);
  // A refused query must also leave the output pointer null.
  EXPECT_EQ(factory, nullptr);
}

}  // namespace
