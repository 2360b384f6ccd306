// internet_security_manager.h: IInternetSecurityManager, the URL security zone manager's
// interface, its class id and the action and policy constants the HTTP client uses.
// The manager registers itself in the class registry when the platform library loads.
#pragma once
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/win32/types.h"

class IInternetSecurityMgrSite;
class IEnumString;

#define URLACTION_CREDENTIALS_USE 0x00001A00u
#define URLPOLICY_CREDENTIALS_SILENT_LOGON_OK 0x00000000u
#define URLPOLICY_CREDENTIALS_MUST_PROMPT_USER 0x00010000u
#define URLPOLICY_CREDENTIALS_CONDITIONAL_PROMPT 0x00020000u
#define URLPOLICY_CREDENTIALS_ANONYMOUS_ONLY 0x00030000u
#define PUAF_DEFAULT 0x00000000u
#define PUAF_NOUI 0x00000001u
#define INET_E_DEFAULT_ACTION static_cast<HRESULT>(0x800C0011u)

enum URLZONE : DWORD {
  URLZONE_LOCAL_MACHINE = 0,
  URLZONE_INTRANET = 1,
  URLZONE_TRUSTED = 2,
  URLZONE_INTERNET = 3,
  URLZONE_UNTRUSTED = 4,
};

class IInternetSecurityManager : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE SetSecuritySite(IInternetSecurityMgrSite* pSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSecuritySite(IInternetSecurityMgrSite** ppSite) = 0;
  virtual HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR pwszUrl, DWORD* pdwZone, DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSecurityId(LPCWSTR pwszUrl, BYTE* pbSecurityId,
                                                  DWORD* pcbSecurityId, DWORD_PTR dwReserved) = 0;
  // Decides `dwAction` for `pwszUrl` and writes the policy (a DWORD) into pPolicy.
  // S_OK when the action is allowed as decided, S_FALSE when it is not.
  virtual HRESULT STDMETHODCALLTYPE ProcessUrlAction(LPCWSTR pwszUrl, DWORD dwAction, BYTE* pPolicy,
                                                     DWORD cbPolicy, BYTE* pContext, DWORD cbContext,
                                                     DWORD dwFlags, DWORD dwReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryCustomPolicy(LPCWSTR pwszUrl, REFGUID guidKey, BYTE** ppPolicy,
                                                      DWORD* pcbPolicy, BYTE* pContext, DWORD cbContext,
                                                      DWORD dwReserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD dwZone, LPCWSTR lpszPattern, DWORD dwFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD dwZone, IEnumString** ppenumString,
                                                    DWORD dwFlags) = 0;

 protected:
  ~IInternetSecurityManager() = default;
};
QUORVEL_INTERFACE_ID(IInternetSecurityManager, "{79EAC9EE-BAF9-11CE-8C82-00AA004BA90B}");

inline constexpr CLSID CLSID_InternetSecurityManager =
    quorvel::com::ParseGuid("{7B8A2D94-0AC9-11D1-896C-00C04FB6BFC4}");
