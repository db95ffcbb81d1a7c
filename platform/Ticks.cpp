/*
 * Reads the steady clock in whole milliseconds and adds one, so the result is never 0.
 */
#include "platform/Ticks.h"

#include <chrono>

uint64_t GetTickCount64() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + 1;
}
