#include "model/uPrgTypes.h"

int32_t PrgPort = PrgDefPort;
int32_t TicksToUpdate = 360000; // 6 minutes
bool EraseAllow = true;
int32_t EraseDays = 60;

std::atomic<bool> FAppTerminated{false};
std::atomic<bool> FAppThreadDone{false};
