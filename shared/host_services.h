// host_services.h: the services a handler library may ask the host for through the
// IServiceProvider it is given (InitRequest, ServeRequest; the extension object offers the
// same through QueryInterface), by service id; the interface id is usually the same:
//   IDllCache            the host's handler-library cache (shared/dll_cache.h)
//   IStencilCache        the cache of parsed stencils; asked with the IStencilCacheControl
//                        interface id it gives that (shared/stencil_cache.h)
//   IThreadPoolConfig    the request pool's size and wait limit (shared/thread_pool_config.h)
//   IMemMgr              the host's block allocator (shared/mem_mgr.h); no reference taken
//   ISAXXMLReader        the calling pool thread's own XML reader (platform/sax/sax.h): valid
//                        on that thread only, for the current pass; E_NOINTERFACE when the
//                        thread has none; asked off a pool thread it throws HResultException
// A service a library registers (RegisterService) is found under its own id after these.
// QueryService returns S_OK with a reference in *out (AddRef'ed, except IMemMgr), or
// E_NOINTERFACE, E_POINTER. Callable on any pool thread; does not block.
#pragma once
#include "platform/sax/sax.h"
#include "shared/dll_cache.h"
#include "shared/mem_mgr.h"
#include "shared/stencil_cache.h"
#include "shared/thread_pool_config.h"
