// tls.h: (being written)
#pragma once
#include "platform/win32/types.h"
