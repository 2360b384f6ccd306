// com.h: the whole COM-style runtime in one include.
#pragma once
#include "platform/com/guid.h"
#include "platform/com/unknown.h"
#include "platform/com/com_object.h"
#include "platform/com/com_ptr.h"
#include "platform/com/com_runtime.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/com/stream.h"
#include "platform/com/memory_stream.h"
#include "platform/com/service_provider.h"
