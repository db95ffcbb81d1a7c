// The libFuzzer entry of one target. KVN_FUZZ_NAME is the target's name; its function comes from the table the
// replay uses, so the program and the replay cannot name different functions. Every build compiles this file once
// per target, so a name the table lacks fails there too.
#include "fuzz/FuzzTargets.h"

namespace {

constexpr bool SameName(const char* A, const char* B) {
    while (*A != '\0' && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

// The target's place in the table, -1 when it has none.
constexpr int FindTarget(const char* AName) {
    int i = 0;
    for (const TFuzzTarget& t : FuzzTargets) {
        if (SameName(t.Name, AName)) return i;
        ++i;
    }
    return -1;
}

constexpr int Target = FindTarget(KVN_FUZZ_NAME);
static_assert(Target >= 0, "fuzz target \"" KVN_FUZZ_NAME "\" of KVN_FUZZ_TARGETS (fuzz/CMakeLists.txt) has no "
                           "entry in FuzzTargets[] (fuzz/FuzzTargets.h)");

} // namespace

// Read by LeakSanitizer at start-up. fontconfig, loading its configuration for Qt's first text, keeps a few blocks
// where the leak check cannot see them until the end; the check runs after inputs and would stop every target that
// draws text. Only that library is left out.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    return FuzzTargets[Target].Entry(AData, ASize);
}
