// The libFuzzer entry of one target; KVN_FUZZ_ENTRY names its function.
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    return KVN_FUZZ_ENTRY(AData, ASize);
}
