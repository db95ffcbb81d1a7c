#pragma once
// Fuzz targets over every reader of outside input. Each entry point takes one input, runs it through the reader
// and checks what the reader promises (round trips, bounds), aborting with a message when a promise is broken.
// The same entry points serve libFuzzer (FuzzMain.cpp, built with clang) and the replay of the kept inputs
// (FuzzReplay.cpp, built by every build and run as tests).

#include <cstddef>
#include <cstdint>
#include <functional>

int FuzzReply(const uint8_t* AData, size_t ASize);    // the request engine reading a server's reply
int FuzzJson(const uint8_t* AData, size_t ASize);     // JSON objects, arrays and records
int FuzzIni(const uint8_t* AData, size_t ASize);      // INI files from a stream
int FuzzCipher(const uint8_t* AData, size_t ASize);   // text and stream decipher, AESDecryptHex
int FuzzDate(const uint8_t* AData, size_t ASize);     // the date and time parsers under several locales
int FuzzExchange(const uint8_t* AData, size_t ASize); // the record exchange file's notation
int FuzzLanguage(const uint8_t* AData, size_t ASize); // language files
int FuzzHostile(const uint8_t* AData, size_t ASize);  // the request engine against hostile replies
int FuzzRoundTrip(const uint8_t* AData, size_t ASize); // an export read back by the import, against the fake server
int FuzzListing(const uint8_t* AData, size_t ASize);  // a listing read in one pass, against the JSON library

struct TFuzzTarget {
    const char* Name;
    int (*Entry)(const uint8_t*, size_t);
};

inline constexpr TFuzzTarget FuzzTargets[] = {
    {"reply", FuzzReply}, {"json", FuzzJson},         {"ini", FuzzIni},           {"cipher", FuzzCipher},
    {"date", FuzzDate},   {"exchange", FuzzExchange}, {"language", FuzzLanguage},
    {"hostile", FuzzHostile},
    {"roundtrip", FuzzRoundTrip},
    {"listing", FuzzListing},
};

// Once per process: a Qt application object, time zone pinned to UTC, a scratch folder.
void FuzzInit();
// Run by FuzzFinish before the application object goes, the last one given first: what a target keeps for the whole
// process (a window, a server) must be gone by then.
void FuzzAtFinish(std::function<void()> AFinish);
// At the end of a replay: the targets' finishers, then the application object. Left out, the application's
// libraries keep what they hold and the leak check reports it.
void FuzzFinish();
// A folder of this process for files a target writes.
const char* FuzzScratchDir();

// A broken promise: the message goes to standard error and the process aborts, which both libFuzzer and the
// replay report with the input.
[[noreturn]] void FuzzFail(const char* ATarget, const char* AWhat, const char* AFile, int ALine);
#define FUZZ_CHECK(target, cond)                                                                                     \
    do {                                                                                                             \
        if (!(cond)) FuzzFail(target, #cond, __FILE__, __LINE__);                                                    \
    } while (0)
