#pragma once
// A monotonic millisecond clock for ages of cached data; never 0, so 0 can mean "never".

#include <cstdint>

uint64_t GetTickCount64();
