#pragma once
// Lock-guarded values and lists for sharing data between threads, worker threads that hand their
// outcome to the main thread, and the language and one-call INI readers.

#include "core/ElAES.h"
#include "core/uHelpers.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------------------------------
// Errors

// Index outside a list, or a duplicate refused by a sorted string list.
class EListError : public std::runtime_error {
public:
    explicit EListError(const std::string& msg) : std::runtime_error(msg) {}
};

[[noreturn]] void RaiseListIndexError(int AIndex);
[[noreturn]] void RaiseDuplicateStringError();

// ---------------------------------------------------------------------------------------------------------------------
// TTS: one value behind one re-entrant lock. Readers exclude each other as well as writers.

template <typename T> class TTS {
public:
    using P = T*;

    explicit TTS(const T& AValue = T{}) : FValue(AValue) {}
    TTS(const TTS&) = delete;
    TTS& operator=(const TTS&) = delete;
    virtual ~TTS() = default;

    virtual T GetValue() {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        return FValue;
    }
    virtual void SetValue(const T& AValue) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        FValue = AValue;
    }
    T Value() { return GetValue(); }

    // The bare field, for a caller that already holds the lock.
    T& LValue() { return FValue; }
    const T& LValue() const { return FValue; }

    P LockRead() {
        FMREW.lock();
        return &FValue;
    }
    P LockWrite() {
        FMREW.lock();
        return &FValue;
    }
    void UnlockRead() { FMREW.unlock(); }
    void UnlockWrite() { FMREW.unlock(); }

protected:
    T FValue;
    std::recursive_mutex FMREW;
};

class TTSString : public TTS<QString> {
public:
    explicit TTSString(const QString& AValue = QString()) : TTS<QString>(AValue) {}

    // Both go through GetValue/SetValue so that a holder that keeps its text enciphered stays sound.
    void Add(const QString& AValue);
    // Deletes ACount characters from the 0-based AIndex; fewer at the end of the text, none outside it.
    void Remove(int AIndex, int ACount);
};

// Keeps only the cipher text of its value; Value gives the plain text back.
class TTSPass : public TTSString {
public:
    TTSPass(const QString& AValue, const TAESExpandedKey256& AExKey, const TAESExpandedKey256& ADExKey);

    QString GetValue() override;
    void SetValue(const QString& AValue) override;

private:
    TAESExpandedKey256 FExKey;
    TAESExpandedKey256 FDExKey;
};

// ---------------------------------------------------------------------------------------------------------------------
// TTSList: a list behind one re-entrant lock. Members starting with "L" take no lock: the caller holds it.

template <typename T> class TTSList {
public:
    // Negative, zero or positive, as a three-way comparison.
    using TComparer = std::function<int(const T&, const T&)>;

    TTSList() : TTSList(DefaultComparer()) {}
    explicit TTSList(TComparer AComparer) : FComparer(std::move(AComparer)) {}
    TTSList(const TTSList&) = delete;
    TTSList& operator=(const TTSList&) = delete;
    virtual ~TTSList() = default;

    static TComparer DefaultComparer() {
        return [](const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); };
    }

    // Appends (and re-sorts when kept sorted); the result is the index at which the value was appended.
    virtual int LAdd(const T& AValue) {
        FList.append(AValue);
        int index = static_cast<int>(FList.size()) - 1;
        if (FSorted) LSort();
        return index;
    }
    int Add(const T& AValue) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        return LAdd(AValue);
    }

    void LInsert(int AIndex, const T& AValue) {
        if (AIndex < 0 || AIndex > LCount()) RaiseListIndexError(AIndex);
        FList.insert(AIndex, AValue);
    }
    void LDelete(int AIndex) {
        CheckIndex(AIndex);
        FList.removeAt(AIndex);
    }
    void Delete(int AIndex) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        if (AIndex >= 0 && AIndex < LCount()) LDelete(AIndex);
    }
    void LClear() { FList.clear(); }
    void Clear() {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        LClear();
    }

    virtual void LSort() {
        std::stable_sort(FList.begin(), FList.end(), [this](const T& a, const T& b) { return FComparer(a, b) < 0; });
    }

    T LGetItem(int AIndex) const {
        CheckIndex(AIndex);
        return FList.at(AIndex);
    }
    T GetItem(int AIndex) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        return LGetItem(AIndex);
    }
    void LSetItem(int AIndex, const T& AValue) {
        CheckIndex(AIndex);
        FList[AIndex] = AValue;
    }
    void SetItem(int AIndex, const T& AValue) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        LSetItem(AIndex, AValue);
    }
    T Items(int AIndex) { return GetItem(AIndex); }
    T LItems(int AIndex) const { return LGetItem(AIndex); }

    int LCount() const { return static_cast<int>(FList.size()); }
    int Count() {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        return LCount();
    }

    // Appends every item, in order, to ADest and empties the list; True when there was at least one.
    virtual bool LGetCopyAndClear(QList<T>& ADest) {
        if (FList.isEmpty()) return false;
        ADest.append(FList);
        FList.clear();
        return true;
    }
    virtual bool GetCopyAndClear(QList<T>& ADest) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        return LGetCopyAndClear(ADest);
    }

    void LockRead() { FMREW.lock(); }
    void LockWrite() { FMREW.lock(); }
    QList<T>* LockReadList() {
        FMREW.lock();
        return &FList;
    }
    QList<T>* LockWriteList() {
        FMREW.lock();
        return &FList;
    }
    void UnlockRead() { FMREW.unlock(); }
    void UnlockWrite() { FMREW.unlock(); }

    bool LSorted() const { return FSorted; }
    void SetLSorted(bool AValue) {
        if (AValue == FSorted) return;
        if (AValue) LSort();
        FSorted = AValue;
    }

protected:
    void CheckIndex(int AIndex) const {
        if (AIndex < 0 || AIndex >= LCount()) RaiseListIndexError(AIndex);
    }

    QList<T> FList;
    TComparer FComparer;
    std::recursive_mutex FMREW;
    bool FSorted = false;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TTSStringList : public TTSList<QString> {
public:
    using TTSStringListSortCompare = std::function<int(TTSStringList& List, int Index1, int Index2)>;

    TTSStringList() = default;
    explicit TTSStringList(TComparer AComparer) : TTSList<QString>(std::move(AComparer)) {}

    // Sorted insert by the duplicates rule when kept sorted; appends otherwise.
    int LAdd(const QString& AValue) override;
    // Binary search; with the rule accept it lands on the first of equal items.
    bool LFind(const QString& AValue, int& AIndex) const;
    // Sorts with ACompare unless the list is kept sorted or has fewer than two items.
    void LCustomSort(const TTSStringListSortCompare& ACompare);
    void LSort() override;

    // Case-insensitive in both modes; see LUseLocale.
    int CompareStrings(const QString& S1, const QString& S2) const;

    TDuplicates Duplicates() {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        return FDuplicates;
    }
    void SetDuplicates(TDuplicates AValue) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        FDuplicates = AValue;
    }
    TDuplicates LDuplicates() const { return FDuplicates; }
    void SetLDuplicates(TDuplicates AValue) { FDuplicates = AValue; }

    bool Sorted() {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        return FStrSorted;
    }
    void SetSorted(bool AValue) {
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        SetLSorted(AValue);
    }
    bool LSorted() const { return FStrSorted; }
    void SetLSorted(bool AValue);

    // Locale-aware comparison when on; otherwise ordinal with only a-z folded to A-Z.
    bool LUseLocale() const { return FUseLocale; }
    void SetLUseLocale(bool AValue) { FUseLocale = AValue; }

private:
    TDuplicates FDuplicates = TDuplicates::dupIgnore;
    bool FUseLocale = false;
    bool FStrSorted = false;
};

// ---------------------------------------------------------------------------------------------------------------------
// Worker threads.

// What a worker threw when it was no std::exception: the message is the thrown object's type name.
class EAnonymousThreadException : public std::runtime_error {
public:
    explicit EAnonymousThreadException(const std::string& msg) : std::runtime_error(msg) {}
};

// The untyped part of TAnonymousThread: the worker, its stop request and the hand-off to the main thread.
// The outcome is delivered by a queued call on the application object; the call holds only the shared
// state, so freeing the thread object first is safe (its procedures are then not called).
class TAnonymousThreadBase {
public:
    TAnonymousThreadBase(const TAnonymousThreadBase&) = delete;
    TAnonymousThreadBase& operator=(const TAnonymousThreadBase&) = delete;
    // Asks a running worker to stop and waits for it; an outcome not yet delivered is dropped.
    virtual ~TAnonymousThreadBase();

    // Starts a thread created suspended; does nothing once started.
    void Start();
    void Terminate();
    bool Terminated() const;
    // True once the outcome has been delivered (or dropped) after the worker ended.
    bool Finished() const;
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate = AValue; }
    bool StartSuspended() const { return FStartSuspended; }
    // Waits for the worker to end (not for the delivery); a negative time waits without limit.
    bool WaitFor(int ATimeoutMs = -1);

    // For the function a worker runs: has its thread been asked to stop? False outside a worker.
    static bool CheckTerminated();
    // Threads created whose delivery has not run yet.
    static int PendingCount();
    // Stops every listed thread: asks it to terminate, waits up to ATimeoutMs for each worker, drops its
    // delivery and frees those that free themselves. Runs when the application object goes away.
    static void ShutdownAll(int ATimeoutMs = 5000);

protected:
    struct TState;
    TAnonymousThreadBase(std::shared_ptr<TState> AState, bool ACreateSuspended, bool AFreeOnTerminate);

    std::shared_ptr<TState> FState;

private:
    void Launch();
    static void Deliver(const std::shared_ptr<TState>& AState);
    static void RunWorker(const std::shared_ptr<TState>& AState);
    void JoinOrDetach();
    friend struct TAnonymousThreadRegistry;

    std::thread FThread;
    std::atomic<bool> FFreeOnTerminate;
    bool FStartSuspended;
    bool FStarted = false;
};

struct TAnonymousThreadBase::TState {
    virtual ~TState() = default;
    // Worker side: runs the function and keeps its result or error.
    virtual void Run() = 0;
    // Main-thread side: hands the outcome to the procedures; AFailed when the worker raised.
    virtual void Dispatch(bool AFailed) = 0;

    std::mutex M;
    std::condition_variable CV;
    std::atomic<bool> Terminated{false};
    bool WorkerEnded = false;              // under M
    bool Delivered = false;                // under M: the outcome was delivered or dropped
    TAnonymousThreadBase* Owner = nullptr; // under M; cleared when the object goes away
    std::exception_ptr Error;
};

template <typename T> class TAnonymousThread : public TAnonymousThreadBase {
public:
    using TThreadFunc = std::function<T()>;
    using TVarProc = std::function<void(T&)>;
    using TErrorProc = std::function<void(const std::exception&)>;

    // With no error procedure a worker that raised reaches AOnTerminatedProc with the empty result.
    TAnonymousThread(TThreadFunc AThreadFunc, TVarProc AOnFinishedProc, TVarProc AOnTerminatedProc,
                     TErrorProc AOnErrorProc = nullptr, bool ACreateSuspended = false, bool AFreeOnTerminate = true)
        : TAnonymousThreadBase(std::make_shared<TTypedState>(std::move(AThreadFunc), std::move(AOnFinishedProc),
                                                             std::move(AOnTerminatedProc), std::move(AOnErrorProc)),
                               ACreateSuspended, AFreeOnTerminate) {}

    // The function's result; meaningful once the worker has ended.
    T Result() const {
        std::lock_guard<std::mutex> guard(FState->M);
        return static_cast<TTypedState*>(FState.get())->FResult;
    }

private:
    struct TTypedState : TState {
        TTypedState(TThreadFunc AFunc, TVarProc AFinished, TVarProc ATerminated, TErrorProc AError)
            : FThreadFunc(std::move(AFunc)), FOnFinishedProc(std::move(AFinished)),
              FOnTerminatedProc(std::move(ATerminated)), FOnErrorProc(std::move(AError)) {}

        void Run() override {
            if (!FThreadFunc) return;
            T value = FThreadFunc();
            std::lock_guard<std::mutex> guard(M);
            FResult = std::move(value);
        }

        void Dispatch(bool AFailed) override {
            if (AFailed && FOnErrorProc) {
                try {
                    std::rethrow_exception(Error);
                } catch (const std::exception& e) {
                    FOnErrorProc(e);
                } catch (...) {
                    FOnErrorProc(EAnonymousThreadException("unknown"));
                }
            } else if (AFailed || Terminated) {
                if (FOnTerminatedProc) FOnTerminatedProc(FResult);
            } else if (FOnFinishedProc) {
                FOnFinishedProc(FResult);
            }
        }

        TThreadFunc FThreadFunc;
        TVarProc FOnFinishedProc;
        TVarProc FOnTerminatedProc;
        TErrorProc FOnErrorProc;
        T FResult{};
    };
};

// Runs a batch of procedures, one thread each, and keeps track of them until they end. The threads free
// themselves; they hold their own state, so the pool may go away first.
class TAnonymousThreadPool {
public:
    TAnonymousThreadPool() = default;
    TAnonymousThreadPool(const TAnonymousThreadPool&) = delete;
    TAnonymousThreadPool& operator=(const TAnonymousThreadPool&) = delete;
    ~TAnonymousThreadPool();

    void Start(const std::vector<std::function<void()>>& Procs);
    // Threads of the current batch that have not ended yet.
    int Count() const;

private:
    struct TPoolThread;
    struct TThreadList;
    void StopAll();

    std::shared_ptr<TThreadList> FThreadList;
};

// ---------------------------------------------------------------------------------------------------------------------
// Language file and one-call INI access.

// The language file of the current language; every read passes its English default.
class TLng : public TMemIniFile {
public:
    explicit TLng(const QString& ADefaultSection);

    QString Read(const QString& AIdent, const QString& ADefault);
    QString Read(const QString& ASection, const QString& AIdent, const QString& ADefault);
    // Every "%" of the text is replaced by AData.
    QString Read(const QString& ASection, const QString& AIdent, const QString& ADefault, const QString& AData);

    static QString Get(const QString& ASection, const QString& AIdent, const QString& ADefault);
    static QString Get(const QString& ASection, const QString& AIdent, const QString& ADefault, const QString& AData);

    // Where the file of the current language lives; empty when no install path is known.
    static QString FileName();

private:
    QString FSection;
};

// Each call opens the named file, does one thing, writes it back when it changed something and closes it.
class TIni {
public:
    static QString Read(const QString& AFileName, const QString& ASection, const QString& AIdent,
                        const QString& ADefault);
    static QString Read(const QString& AFileName, const QString& ASection, const QString& AIdent,
                        const char* ADefault) {
        return Read(AFileName, ASection, AIdent, QString::fromUtf8(ADefault));
    }
    static bool Read(const QString& AFileName, const QString& ASection, const QString& AIdent, bool ADefault);
    static int Read(const QString& AFileName, const QString& ASection, const QString& AIdent, int ADefault);
    // The value (or ADefault) limited to AMin..AMax.
    static int Read(const QString& AFileName, const QString& ASection, const QString& AIdent, int ADefault, int AMin,
                    int AMax);
    static int Read(TCustomIniFile& AIni, const QString& ASection, const QString& AIdent, int ADefault, int AMin,
                    int AMax);
    // Binary value; the result is the number of bytes stored, ABuffer is filled only when it equals ACount.
    static int Read(const QString& AFileName, const QString& ASection, const QString& AIdent, void* ABuffer,
                    int ACount);
    static void ReadSection(const QString& AFileName, const QString& ASection, QStringList& AStrings);
    static void DeleteKey(const QString& AFileName, const QString& ASection, const QString& AIdent);

    // Writes never raise: False when the file could not be written.
    static bool Write(const QString& AFileName, const QString& ASection, const QString& AIdent, const QString& AValue);
    static bool Write(const QString& AFileName, const QString& ASection, const QString& AIdent, const char* AValue) {
        return Write(AFileName, ASection, AIdent, QString::fromUtf8(AValue));
    }
    static bool Write(const QString& AFileName, const QString& ASection, const QString& AIdent, bool AValue);
    static bool Write(const QString& AFileName, const QString& ASection, const QString& AIdent, int AValue);
    static bool Write(const QString& AFileName, const QString& ASection, const QString& AIdent, const void* ABuffer,
                      int ACount);
};

// ---------------------------------------------------------------------------------------------------------------------
// TLinkStr: a web link with the program's query parameters.

using TLinkStr = QString;

struct TLinkStrHelper {
    // link + "?" or "&", then "ver=" + PrgVersion + "&lng=" + PrgLanguage
    static QString GetFull(const TLinkStr& ALink);
    static QString Full(const TLinkStr& ALink) { return GetFull(ALink); }
    // Up to the first "/" after "://" (or from the third character on without "://").
    static QString Root(const TLinkStr& ALink);
    static QString Update(const TLinkStr& ALink);
    // APath before the first "?", or appended when there is none.
    static QString InsertPath(const TLinkStr& ALink, const QString& APath);
};
