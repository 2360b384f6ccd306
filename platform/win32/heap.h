// heap.h: private heaps and the process heap. Every block is 16-byte aligned and belongs to
// one heap; HeapDestroy frees every block still in that heap. A heap created with
// HEAP_NO_SERIALIZE takes no lock: only one thread may use it at a time. A non-zero maximum
// size makes the heap fixed: allocations beyond it fail.
#pragma once
#include "platform/win32/types.h"

#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GROWABLE 0x00000002u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010u

// Never destroyed; HeapDestroy refuses it.
HANDLE GetProcessHeap();

HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
BOOL HeapDestroy(HANDLE hHeap);

// NULL when the heap is exhausted (HEAP_GENERATE_EXCEPTIONS raises nothing here).
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// With HEAP_ZERO_MEMORY the bytes beyond the old size are zero. NULL (block unchanged) on
// failure, or when HEAP_REALLOC_IN_PLACE_ONLY is given and the block would have to move.
LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
// TRUE for NULL; FALSE (ERROR_INVALID_PARAMETER) for a block of another heap.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// The block's requested size, or (SIZE_T)-1 for a block of another heap.
SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
