// internet_security_manager.cpp: the zone manager stand-in. Its one decision: credentials
// may be used silently for URLs whose host is this machine (loopback), and for no other.
#include "platform/zones/internet_security_manager.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <string>

#include "platform/com/class_factory.h"
#include "platform/com/com_object.h"
#include "platform/com/com_runtime.h"

namespace {

// The host of "scheme://[user[:password]@]host[:port][/...]", ASCII only (else empty).
std::string HostOfUrl(LPCWSTR url) {
  // Reads up to the terminating null, so callers must rule out a null pointer first.
  std::u16string_view text(url);
  const size_t mark = text.find(u"://");
  if (mark == std::u16string_view::npos) return {};
  std::u16string_view rest = text.substr(mark + 3);
  rest = rest.substr(0, rest.find_first_of(u"/?#\\"));
  // The last '@' ends the user information, so "a@b@host" gives "host".
  const size_t at = rest.rfind(u'@');
  if (at != std::u16string_view::npos) rest = rest.substr(at + 1);
  // An IPv6 literal holds colons itself, so it ends at the bracket and not at the first colon:
  // "[::1]:8080" gives "::1".
  if (!rest.empty() && rest.front() == u'[') {
    const size_t close = rest.find(u']');
    if (close == std::u16string_view::npos) return {};
    rest = rest.substr(1, close - 1);
  } else {
    rest = rest.substr(0, rest.find(u':'));
  }
  std::string host;
  for (char16_t c : rest) {
    // Narrowing a wider unit could turn it into a different ASCII character: U+0131 would become
    // '1'. Such a host is dropped whole, and the empty result never counts as loopback.
    if (c == 0 || c > 0x7E) return {};
    host += static_cast<char>(c);
  }
  return host;
}

bool IsLoopbackHost(const std::string& host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;  // host is ASCII only
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

// MapUrlToZone and ProcessUrlAction share one host test, so zone and credentials policy agree on a
// URL. The other methods decline, clearing the output pointers that they name.
class CInternetSecurityManager final
    : public quorvel::com::ComObject<CInternetSecurityManager, IInternetSecurityManager> {
 public:
  HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite** ppSite) override {
    if (ppSite != nullptr) *ppSite = nullptr;
    return E_NOTIMPL;
  }
  // A URL with no readable host lands in the Internet zone, the stricter of the two answers.
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR pwszUrl, DWORD* pdwZone, DWORD) override {
    if (pwszUrl == nullptr || pdwZone == nullptr) return E_INVALIDARG;
    *pdwZone = IsLoopbackHost(HostOfUrl(pwszUrl)) ? URLZONE_LOCAL_MACHINE : URLZONE_INTERNET;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR, BYTE*, DWORD*, DWORD_PTR) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR pwszUrl, DWORD dwAction, BYTE* pPolicy, DWORD cbPolicy,
                                             BYTE*, DWORD, DWORD, DWORD) override {
    // A larger buffer is accepted, but only its first four bytes are written.
    if (pwszUrl == nullptr || pPolicy == nullptr || cbPolicy < sizeof(DWORD)) return E_INVALIDARG;
    // For other actions the caller's buffer stays untouched.
    if (dwAction != URLACTION_CREDENTIALS_USE) return INET_E_DEFAULT_ACTION;
    const bool silent = IsLoopbackHost(HostOfUrl(pwszUrl));
    const DWORD policy = silent ? URLPOLICY_CREDENTIALS_SILENT_LOGON_OK : URLPOLICY_CREDENTIALS_MUST_PROMPT_USER;
    // The caller's byte buffer need not be aligned for a DWORD, so the value is copied bytewise.
    std::memcpy(pPolicy, &policy, sizeof policy);
    // S_FALSE also passes SUCCEEDED, so a caller must compare with S_OK or read the policy.
    return silent ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR, REFGUID, BYTE** ppPolicy, DWORD* pcbPolicy, BYTE*, DWORD,
                                              DWORD) override {
    if (ppPolicy != nullptr) *ppPolicy = nullptr;
    if (pcbPolicy != nullptr) *pcbPolicy = 0;
    return INET_E_DEFAULT_ACTION;
  }
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD, LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD, IEnumString** ppenumString, DWORD) override {
    if (ppenumString != nullptr) *ppenumString = nullptr;
    return E_NOTIMPL;
  }
};

// Must stand before the registration that takes its address: objects in one source file are
// initialized in order and destroyed in reverse.
quorvel::com::CClassFactory<CInternetSecurityManager> g_factory;
const quorvel::com::ClassObjectRegistration g_registration(CLSID_InternetSecurityManager, &g_factory);

}  // namespace
