// extension_strings.h: the module that holds the extension's string table (error pages and
// start-up failure texts), registered when the extension is loaded.
#pragma once
#include "platform/win32/types.h"

namespace quorvel {

// Resource ids of the start-up failures, one per step that can fail.
constexpr UINT IDS_REQUEST_HEAP_FAILED = 24604;
constexpr UINT IDS_WORKER_THREAD_FAILED = 24605;
constexpr UINT IDS_CRITICAL_SECTION_FAILED = 24606;
constexpr UINT IDS_THREAD_POOL_FAILED = 24607;
constexpr UINT IDS_DLL_CACHE_FAILED = 24608;
constexpr UINT IDS_PAGE_CACHE_FAILED = 24609;
constexpr UINT IDS_STENCIL_CACHE_FAILED = 24610;
// The format of the start-up failure event; the shipped table has no such entry.
constexpr UINT IDS_STARTUP_FAILURE_FORMAT = 24603;

// The handle under which the table is registered: the module that contains the extension.
HINSTANCE ExtensionResourceModule();

}  // namespace quorvel
