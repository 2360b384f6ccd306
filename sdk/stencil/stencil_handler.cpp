// stencil_handler.cpp: the stencil's way through the host's stencil cache, its sub-handlers
// and its rendering.
#include "sdk/stencil/stencil_handler.h"

#include <memory>
#include <vector>

#include "platform/com/com_ptr.h"
#include "shared/host_services.h"
#include "shared/isapi_extension.h"

namespace quorvel::stencil {
namespace {

// Frees the stencils this library stored when the cache lets them go. It holds no state; the
// cache keeps the library loaded for as long as one of its stencils is cached.
class StencilOwner final : public IStencilCacheOwner {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT ReleaseCachedData(void** data) override {
    if (data && *data) delete Stencil::FromCacheData(*data);
    return S_OK;
  }
};

StencilOwner& Owner() {
  static StencilOwner owner;
  return owner;
}

// One reference on a cache entry, given back at the end of the request.
class CacheEntryRef {
 public:
  explicit CacheEntryRef(IStencilCache* cache) : cache_(cache) {}
  CacheEntryRef(const CacheEntryRef&) = delete;
  CacheEntryRef& operator=(const CacheEntryRef&) = delete;
  ~CacheEntryRef() {
    if (entry_) cache_->DropStencilRef(entry_);
  }
  HCACHEITEM* Receive() { return &entry_; }
  Stencil* Cached() const {
    void* data = nullptr;
    return entry_ && SUCCEEDED(cache_->StencilOf(entry_, &data)) ? Stencil::FromCacheData(data) : nullptr;
  }

 private:
  IStencilCache* cache_;
  HCACHEITEM entry_ = nullptr;
};

// The stencil's sub-handlers for one request, acquired from the host and given back in order.
class SubHandlerSet {
 public:
  SubHandlerSet(HostRequest* request, IServiceProvider* provider) : request_(request), provider_(provider) {}
  SubHandlerSet(const SubHandlerSet&) = delete;
  SubHandlerSet& operator=(const SubHandlerSet&) = delete;
  ~SubHandlerSet();

  DWORD Acquire(const std::vector<SubHandlerTag>& tags);
  const SubHandlerMethods& Methods() const { return methods_; }

 private:
  struct Loaded {
    HINSTANCE module;
    IWebRequestHandler* handler;
  };

  HostRequest* request_;
  IServiceProvider* provider_;
  std::vector<Loaded> loaded_;
  SubHandlerMethods methods_;
};

SubHandlerSet::~SubHandlerSet() {
  com::ComPtr<IDllCache> dllCache;
  provider_->QueryService(com::IidOf<IDllCache>(), com::IidOf<IDllCache>(), dllCache.ReceiveVoid());
  for (IReplacementMethods* methods : methods_) {
    if (methods) methods->Release();
  }
  for (const Loaded& loaded : loaded_) {
    loaded.handler->EndRequest();
    loaded.handler->Release();
    if (dllCache) dllCache->FreeModule(loaded.module);
  }
}

DWORD SubHandlerSet::Acquire(const std::vector<SubHandlerTag>& tags) {
  if (tags.empty()) return 0;
  if (request_->extension == nullptr) return PackStatus(500, SUBERR_UNEXPECTED);
  for (const SubHandlerTag& tag : tags) {
    Loaded loaded{};
    const DWORD status = request_->extension->AcquireHandler(tag.libraryPath.c_str(), tag.handlerName.c_str(),
                                                             request_->serverContext, &loaded.module, &loaded.handler);
    if (status != 0) return status;
    loaded_.push_back(loaded);
    IReplacementMethods* methods = nullptr;
    if (FAILED(loaded.handler->QueryInterface(com::IidOf<IReplacementMethods>(), reinterpret_cast<void**>(&methods))) ||
        methods == nullptr) {
      return PackStatus(500, SUBERR_HANDLER_NOT_FOUND);
    }
    methods_.push_back(methods);
    if (const DWORD init = loaded.handler->InitRequest(request_, provider_)) return init;
  }
  return 0;
}

// The site root, where includes must stay: the folder of the URL "/".
std::string SiteRoot(IHttpServerContext* context) {
  HSE_URL_MAPEX_INFO info{};
  if (!context->MapUrl("/", 0, &info)) return "";
  return info.lpszPath;
}

}  // namespace

HRESULT CStencilHandlerBase::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == com::IidOf<IReplacementMethods>()) {
    *out = static_cast<IReplacementMethods*>(this);
    AddRef();
    return S_OK;
  }
  return CWebRequestHandlerBase::QueryInterface(riid, out);
}

DWORD CStencilHandlerBase::GetHandlerFlags(DWORD* flags) {
  *flags = settings_.useCache ? HF_USE_CACHE : 0;
  return 0;
}

DWORD CStencilHandlerBase::ServeRequest(HostRequest* request, IServiceProvider* provider) {
  // Named in a library's URL (?Handler=...), the script is the library itself: no page.
  if (request->kind == KIND_LIBRARY) return PackStatus(404, SUBERR_NONE);
  IHttpServerContext* context = request->serverContext;
  LPCSTR path = context->GetScriptFile();
  if (path == nullptr || *path == '\0') return PackStatus(500, SUBERR_SRF_LOAD_FAILED);
  com::ComPtr<IStencilCache> cache;
  provider->QueryService(com::IidOf<IStencilCache>(), com::IidOf<IStencilCache>(), cache.ReceiveVoid());
  bool store = static_cast<bool>(cache);
  if (cache) {
    CacheEntryRef entry(cache.Get());
    if (SUCCEEDED(cache->FindStencil(path, entry.Receive())) && entry.Cached()) {
      if (entry.Cached()->MethodTable() == MethodTable()) return Render(*entry.Cached(), request, provider);
      store = false;  // parsed for another handler class: this one parses its own, uncached
    }
  }
  const StencilParseSettings parse{SiteRoot(context), settings_.maxIncludeDepth, settings_.reader};
  StencilParseResult parsed = ParseStencilFile(path, this, parse);
  if (parsed.status != 0) return parsed.status;
  parsed.stencil->SetMethodTable(MethodTable());
  if (!store) return Render(*parsed.stencil, request, provider);
  CacheEntryRef entry(cache.Get());
  Stencil* stencil = parsed.stencil.get();
  if (FAILED(cache->StoreStencil(path, stencil->CacheData(), sizeof(Stencil), entry.Receive(), request->module,
                                 &Owner()))) {
    return Render(*parsed.stencil, request, provider);
  }
  parsed.stencil.release();  // the cache's now; the owner frees it
  return Render(*stencil, request, provider);
}

DWORD CStencilHandlerBase::Render(const Stencil& stencil, HostRequest* request, IServiceProvider* provider) {
  SubHandlerSet subs(request, provider);
  if (const DWORD status = subs.Acquire(stencil.SubHandlers())) return status;
  GatheredOutput output;
  if (const DWORD status = stencil.Render(this, subs.Methods(), &output, settings_.maxLoopIterations)) return status;
  if (!output.Send(request->serverContext, ResponseStatus(), ContentType(), ExtraHeaders())) return HTTP_FAIL;
  return settings_.useCache && CacheableAnswer() ? HTTP_SUCCESS : HTTP_SUCCESS_NO_CACHE;
}

}  // namespace quorvel::stencil
