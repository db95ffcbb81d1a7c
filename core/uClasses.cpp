/*
 * Provides thread-safe string holders, a sorted string list, background workers whose outcome is
 * handed back to the main Qt thread, a fire-and-forget thread pool, and language-file, INI and
 * link helpers. Each worker object enters a process-wide registry when created, and its shared
 * TState carries the run, the stop flag, the error and the delivery flags between threads.
 * RunWorker runs the state, records any error and wakes WaitFor, then posts Deliver to the
 * application object, or runs it inline when there is none. Whoever removes a worker from the
 * registry may free it: Deliver, ShutdownAll or the destructor. Pool threads hold only a weak link
 * to their list and leave it when done.
 */
#include "core/uClasses.h"

#include "core/uProcs.h"
#include "core/uTypes.h"

#include <QCollator>
#include <QCoreApplication>
#include <QMetaObject>

#include <cxxabi.h>
#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <typeinfo>

// ---------------------------------------------------------------------------------------------------------------------
// Errors

void RaiseListIndexError(int AIndex) {
    // Always throws; callers rely on this call not returning.
    throw EListError("List index out of bounds (" + std::to_string(AIndex) + ")");
}

void RaiseDuplicateStringError() {
    throw EListError("String list does not allow duplicates");
}

// ---------------------------------------------------------------------------------------------------------------------
// TTSString, TTSPass

void TTSString::Add(const QString& AValue) {
    // GetValue and SetValue may take FMREW again (TTSPass's do), hence the recursive mutex;
    // holding it across both keeps this append from interleaving with another writer.
    std::lock_guard<std::recursive_mutex> guard(FMREW);
    SetValue(GetValue() + AValue);
}

void TTSString::Remove(int AIndex, int ACount) {
    std::lock_guard<std::recursive_mutex> guard(FMREW);
    QString text = GetValue();
    // A bad start or a non-positive count leaves the value as it is; a count past the end is cut
    // by QString::remove, e.g. "abcdef" with Remove(4, 10) gives "abcd".
    if (AIndex < 0 || AIndex >= text.size() || ACount <= 0) return;
    text.remove(AIndex, ACount);
    SetValue(text);
}

// FExKey encrypts and FDExKey decrypts; the plain value is never stored, only the output of
// EncryptText.
TTSPass::TTSPass(const QString& AValue, const TAESExpandedKey256& AExKey, const TAESExpandedKey256& ADExKey)
    : FExKey(AExKey), FDExKey(ADExKey) {
    SetValue(AValue);
}

QString TTSPass::GetValue() {
    QString cipher;
    {
        // Only the copy is made under the lock; decryption runs outside it to keep the lock short.
        std::lock_guard<std::recursive_mutex> guard(FMREW);
        cipher = FValue;
    }
    return DecryptText(FDExKey, cipher);
}

void TTSPass::SetValue(const QString& AValue) {
    // Encrypts before locking so the lock covers only the assignment.
    QString cipher = EncryptText(FExKey, AValue);
    std::lock_guard<std::recursive_mutex> guard(FMREW);
    FValue = cipher;
}

// ---------------------------------------------------------------------------------------------------------------------
// TTSStringList

namespace {

// Ordinal over UTF-16 code units with only a-z folded to A-Z; a prefix is smaller than the longer text.
int CompareAsciiFolded(const QString& S1, const QString& S2) {
    const qsizetype n = std::min(S1.size(), S2.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c1 = S1.at(i).unicode();
        char16_t c2 = S2.at(i).unicode();
        // Example: "abc" against "ABD" folds to 'C' (0x43) against 'D' (0x44) and gives -1; '_'
        // (0x5F) sorts after every letter, and non-ASCII letters compare by raw code unit.
        if (c1 >= u'a' && c1 <= u'z') c1 = static_cast<char16_t>(c1 - 32);
        if (c2 >= u'a' && c2 <= u'z') c2 = static_cast<char16_t>(c2 - 32);
        if (c1 != c2) return c1 < c2 ? -1 : 1;
    }
    // Equal up to the shorter length: "AB" comes before "abc".
    if (S1.size() == S2.size()) return 0;
    return S1.size() < S2.size() ? -1 : 1;
}

int CompareLocaleNoCase(const QString& S1, const QString& S2) {
    // A collator is not to be shared between threads; each thread keeps its own.
    thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    // Case-insensitive comparison by the rules of the collator's default locale.
    return collator.compare(S1, S2);
}

} // namespace

int TTSStringList::CompareStrings(const QString& S1, const QString& S2) const {
    // FUseLocale picks the rule; LFind, LSort and the sorted state all depend on it, so changing
    // it on a sorted list can break the order LFind assumes.
    return FUseLocale ? CompareLocaleNoCase(S1, S2) : CompareAsciiFolded(S1, S2);
}

// Binary search for AValue's position. On a hit without dupAccept, l = i with h = i - 1 ends the
// loop at that match; with dupAccept the search keeps going left to the first equal item, e.g. "B"
// in [A, B, B, C] gives index 1. On a miss, AIndex is where the value would be inserted, e.g. "BB"
// in [A, B, C] gives 2.
bool TTSStringList::LFind(const QString& AValue, int& AIndex) const {
    bool result = false;
    int l = 0;
    int h = LCount() - 1;
    while (l <= h) {
        int i = (l + h) / 2;
        int c = CompareStrings(FList.at(i), AValue);
        if (c < 0) {
            l = i + 1;
        } else {
            h = i - 1;
            if (c == 0) {
                result = true;
                if (FDuplicates != TDuplicates::dupAccept) l = i;
            }
        }
    }
    AIndex = l;
    return result;
}

int TTSStringList::LAdd(const QString& AValue) {
    int index;
    // Unsorted lists simply append; sorted lists insert at LFind's index so the order holds.
    if (!FStrSorted) {
        index = LCount();
    } else if (LFind(AValue, index)) {
        switch (FDuplicates) {
        case TDuplicates::dupIgnore:
            // The existing item's index is returned and nothing is inserted.
            return index;
        case TDuplicates::dupError:
            // Always throws, so the fall-through into dupAccept is never reached.
            RaiseDuplicateStringError();
        case TDuplicates::dupAccept:
            break;
        }
    }
    LInsert(index, AValue);
    return index;
}

void TTSStringList::LCustomSort(const TTSStringListSortCompare& ACompare) {
    // A list flagged sorted is taken to be in order already; sorting an empty or one-item list
    // changes nothing.
    if (FStrSorted || LCount() <= 1) return;
    // The classic in-place quicksort: recurse into the lower part, loop on the upper one.
    std::function<void(int, int)> quickSort = [&](int L, int R) {
        while (L < R) {
            int i = L;
            int j = R;
            // p follows the pivot element as swaps move it, so every comparison in this pass uses
            // the same element.
            int p = (L + R) / 2;
            do {
                while (ACompare(*this, i, p) < 0)
                    ++i;
                while (ACompare(*this, j, p) > 0)
                    --j;
                if (i <= j) {
                    if (i != j) FList.swapItemsAt(i, j);
                    // Example: L = 0, R = 2, p = 1; if items 1 and 2 swap, the pivot now sits at
                    // 2, so p becomes j.
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                    ++i;
                    --j;
                }
            } while (i <= j);
            // Recursion goes into the lower part only and the loop carries on with the upper part;
            // std::function lets the lambda call itself.
            if (L < j) quickSort(L, j);
            L = i;
        }
    };
    quickSort(0, LCount() - 1);
}

void TTSStringList::LSort() {
    LCustomSort([](TTSStringList& list, int index1, int index2) {
        return list.CompareStrings(list.FList.at(index1), list.FList.at(index2));
    });
}

void TTSStringList::SetLSorted(bool AValue) {
    if (AValue == FStrSorted) return;
    // Sorts before setting the flag, since LCustomSort returns at once on a list already flagged
    // sorted.
    if (AValue) LSort();
    FStrSorted = AValue;
}

// ---------------------------------------------------------------------------------------------------------------------
// Worker threads

// The threads created whose delivery has not run yet, guarded by its own lock.
struct TAnonymousThreadRegistry {
    std::mutex M;
    std::vector<TAnonymousThreadBase*> List;
    bool AppClosing = false;       // the application object is going away: nothing more is posted to it
    bool PostRoutineAdded = false; // the shutdown is hooked to the current application object

    // When this static object is destroyed at program exit, started threads still listed are
    // stopped through ShutdownAll.
    ~TAnonymousThreadRegistry() { TAnonymousThreadBase::ShutdownAll(); }

    // True only for the one caller that actually took the thread off the list; that caller alone
    // may free it.
    bool Remove(TAnonymousThreadBase* AThread) {
        std::lock_guard<std::mutex> guard(M);
        auto it = std::find(List.begin(), List.end(), AThread);
        if (it == List.end()) return false;
        List.erase(it);
        return true;
    }
};

namespace {

TAnonymousThreadRegistry& Registry() {
    // Built on first use, so any thread's first call sets it up.
    static TAnonymousThreadRegistry registry;
    return registry;
}

// The stop request of the worker running on this thread, if any.
thread_local const std::atomic<bool>* CurrentTerminated = nullptr;

// Names the type of a thrown value not derived from std::exception, demangled when possible;
// __cxa_demangle allocates with malloc, hence free.
std::string CurrentExceptionTypeName() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type->name();
    std::free(demangled);
    return name;
}

// Runs as a Qt post routine when the application object is destroyed. It marks the registry
// closing so workers stop posting, and clears PostRoutineAdded so a later application object is
// hooked again.
void OnApplicationGone() {
    {
        auto& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.M);
        registry.AppClosing = true;
        registry.PostRoutineAdded = false;
    }
    TAnonymousThreadBase::ShutdownAll();
}

} // namespace

TAnonymousThreadBase::TAnonymousThreadBase(std::shared_ptr<TState> AState, bool ACreateSuspended, bool AFreeOnTerminate)
    : FState(std::move(AState)), FFreeOnTerminate(AFreeOnTerminate), FStartSuspended(ACreateSuspended) {
    // Lets Deliver reach this object; the destructor clears it.
    FState->Owner = this;
    {
        auto& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.M);
        // Listed before launching so the worker's own delivery can find and remove it.
        registry.List.push_back(this);
        if (!registry.PostRoutineAdded && QCoreApplication::instance()) {
            // Hooked at most once per application object; without one, nothing is hooked until a
            // thread is created while one exists.
            qAddPostRoutine(&OnApplicationGone);
            registry.PostRoutineAdded = true;
            registry.AppClosing = false;
        }
    }
    if (!ACreateSuspended) {
        try {
            Launch();
        } catch (...) {
            // Thread creation failed: unlist so the registry holds no pointer to a half-built
            // object.
            Registry().Remove(this);
            throw;
        }
    }
}

TAnonymousThreadBase::~TAnonymousThreadBase() {
    {
        std::lock_guard<std::mutex> guard(FState->M);
        // Cleared under the state lock so a pending Deliver sees no owner and only marks the state
        // delivered.
        FState->Owner = nullptr;
    }
    FState->Terminated = true;
    Registry().Remove(this);
    // Blocks until the worker's Run returns unless it is called on that worker.
    JoinOrDetach();
}

void TAnonymousThreadBase::JoinOrDetach() {
    if (!FThread.joinable()) return;
    // Freed by its own delivery on the worker (no application object): the thread cannot join itself.
    if (FThread.get_id() == std::this_thread::get_id())
        FThread.detach();
    else
        FThread.join();
}

void TAnonymousThreadBase::Launch() {
    FStarted = true;
    // The lambda holds its own shared_ptr, so the state outlives this object when the thread is
    // detached or deleted first.
    FThread = std::thread([state = FState] { RunWorker(state); });
}

void TAnonymousThreadBase::Start() {
    // Launches at most once; a second Start does nothing.
    if (FStarted) return;
    Launch();
}

void TAnonymousThreadBase::Terminate() {
    FState->Terminated = true;
}

bool TAnonymousThreadBase::Terminated() const {
    return FState->Terminated;
}

bool TAnonymousThreadBase::Finished() const {
    std::lock_guard<std::mutex> guard(FState->M);
    // True only after the worker ended and its delivery ran or was skipped.
    return FState->WorkerEnded && FState->Delivered;
}

bool TAnonymousThreadBase::WaitFor(int ATimeoutMs) {
    // Never started: false at once. A negative timeout waits without limit and 0 only polls; only
    // the worker's end is awaited, not delivery.
    if (!FStarted) return false;
    std::unique_lock<std::mutex> lock(FState->M);
    auto ended = [this] { return FState->WorkerEnded; };
    if (ATimeoutMs < 0) {
        FState->CV.wait(lock, ended);
        return true;
    }
    return FState->CV.wait_for(lock, std::chrono::milliseconds(ATimeoutMs), ended);
}

bool TAnonymousThreadBase::CheckTerminated() {
    // For code inside a worker or pool thread; false on any other thread, where CurrentTerminated
    // is null.
    return CurrentTerminated && CurrentTerminated->load();
}

int TAnonymousThreadBase::PendingCount() {
    auto& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.M);
    return static_cast<int>(registry.List.size());
}

void TAnonymousThreadBase::RunWorker(const std::shared_ptr<TState>& AState) {
    // Lets CheckTerminated reach this worker's stop flag.
    CurrentTerminated = &AState->Terminated;
    std::exception_ptr error;
    try {
        AState->Run();
    } catch (const std::exception&) {
        error = std::current_exception();
    } catch (...) {
        // Values not derived from std::exception are wrapped, so Error always holds a
        // std::exception.
        error = std::make_exception_ptr(EAnonymousThreadException(CurrentExceptionTypeName()));
    }
    CurrentTerminated = nullptr;
    {
        std::lock_guard<std::mutex> guard(AState->M);
        AState->Error = error;
        // WorkerEnded is set under the lock that WaitFor waits with, so the notify below cannot be
        // missed.
        AState->WorkerEnded = true;
    }
    AState->CV.notify_all();

    // Hand the outcome to the main thread. Posting under the registry lock keeps it from racing with the
    // application object's destruction, which marks AppClosing under the same lock first.
    auto& registry = Registry();
    std::unique_lock<std::mutex> lock(registry.M);
    // The application is closing: no delivery is made here; ShutdownAll marks the state delivered
    // itself.
    if (registry.AppClosing) return;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [AState] { Deliver(AState); }, Qt::QueuedConnection);
        return;
    }
    lock.unlock();
    // No application object, hence no main loop: deliver on this thread.
    Deliver(AState);
}

void TAnonymousThreadBase::Deliver(const std::shared_ptr<TState>& AState) {
    bool failed;
    {
        std::lock_guard<std::mutex> guard(AState->M);
        // A second delivery, or one for a freed thread, only sets the flag.
        if (AState->Delivered || !AState->Owner) {
            AState->Delivered = true;
            return;
        }
        failed = static_cast<bool>(AState->Error);
    }
    try {
        // Runs outside the state lock because a procedure may free the thread, and the destructor
        // takes that lock.
        AState->Dispatch(failed);
    } catch (...) {
        // A procedure raised on the main thread: there is no one left to hand it to.
    }
    TAnonymousThreadBase* owner;
    {
        std::lock_guard<std::mutex> guard(AState->M);
        AState->Delivered = true;
        owner = AState->Owner; // cleared when a procedure freed the thread
    }
    // Whoever takes the thread off the list is the one who may free it.
    if (owner && Registry().Remove(owner) && owner->FFreeOnTerminate) delete owner;
}

void TAnonymousThreadBase::ShutdownAll(int ATimeoutMs) {
    auto& registry = Registry();
    std::vector<TAnonymousThreadBase*> threads;
    {
        std::lock_guard<std::mutex> guard(registry.M);
        // Threads never started stay with their creator.
        for (auto it = registry.List.begin(); it != registry.List.end();) {
            // Unstarted threads stay listed and are left to whoever created them.
            if ((*it)->FStarted) {
                threads.push_back(*it);
                it = registry.List.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (TAnonymousThreadBase* thread : threads)
        thread->FState->Terminated = true;
    for (TAnonymousThreadBase* thread : threads) {
        {
            std::lock_guard<std::mutex> guard(thread->FState->M);
            // Any Deliver still queued for this thread will find it delivered and do nothing.
            thread->FState->Delivered = true;
        }
        bool ended = thread->WaitFor(ATimeoutMs);
        // Threads not freed on terminate are already off the list, left to their creator.
        if (!thread->FFreeOnTerminate) continue;
        // A worker that does not stop in time keeps its own state alive; let it run out on its own.
        if (!ended) thread->FThread.detach();
        // The destructor joins a worker that ended; one that did not was detached just above.
        delete thread;
    }
}

// ---------------------------------------------------------------------------------------------------------------------
// TAnonymousThreadPool

struct TAnonymousThreadPool::TPoolThread {
    // Reached through CurrentTerminated by CheckTerminated inside the thread's procedure.
    std::atomic<bool> Terminated{false};
    std::string Name;
    std::mutex HM;
    std::weak_ptr<TThreadList> Handler; // under HM; reset when the pool lets the thread go
};

struct TAnonymousThreadPool::TThreadList {
    mutable std::mutex M;
    std::vector<std::shared_ptr<TPoolThread>> Items;

    // The caller must hold M; Start does. Adding the same thread twice throws.
    void Add(const std::shared_ptr<TPoolThread>& AThread) {
        if (std::find(Items.begin(), Items.end(), AThread) != Items.end()) throw EListError("Duplicates not allowed");
        Items.push_back(AThread);
    }
    void Remove(const TPoolThread* AThread) {
        std::lock_guard<std::mutex> guard(M);
        auto it = std::find_if(Items.begin(), Items.end(), [AThread](const auto& p) { return p.get() == AThread; });
        if (it != Items.end()) Items.erase(it);
    }
};

TAnonymousThreadPool::~TAnonymousThreadPool() {
    StopAll();
}

// Threads are told to stop and cut loose, not waited for; once Handler is reset, finishing threads
// leave the released list alone.
void TAnonymousThreadPool::StopAll() {
    if (!FThreadList) return;
    {
        std::lock_guard<std::mutex> guard(FThreadList->M);
        for (const auto& thread : FThreadList->Items) {
            {
                std::lock_guard<std::mutex> handlerGuard(thread->HM);
                thread->Handler.reset();
            }
            thread->Terminated = true;
        }
        FThreadList->Items.clear();
    }
    FThreadList.reset();
}

void TAnonymousThreadPool::Start(const std::vector<std::function<void()>>& Procs) {
    // Each Start replaces any set still running.
    StopAll();
    FThreadList = std::make_shared<TThreadList>();
    for (size_t i = 0; i < Procs.size(); ++i) {
        auto thread = std::make_shared<TPoolThread>();
        // The name is cut to 15 characters below: "Test thread N:0" fills them exactly, so "TID:"
        // never shows, and from N:10 on the last digit is cut too.
        thread->Name = "Test thread N:" + std::to_string(i) + " TID:";
        thread->Handler = FThreadList;
        {
            std::lock_guard<std::mutex> guard(FThreadList->M);
            FThreadList->Add(thread);
        }
        try {
            std::thread([thread, proc = Procs[i]] {
                CurrentTerminated = &thread->Terminated;
                // Thread names are cut to 15 characters by the system.
                pthread_setname_np(pthread_self(), thread->Name.substr(0, 15).c_str());
                try {
                    if (proc) proc();
                } catch (...) {
                    // Nothing waits for these threads' outcome.
                }
                CurrentTerminated = nullptr;
                std::shared_ptr<TThreadList> list;
                {
                    std::lock_guard<std::mutex> guard(thread->HM);
                    list = thread->Handler.lock();
                }
                // The weak link yields null once the pool stopped or started a new set, so the
                // thread never touches a list it no longer belongs to.
                if (list) list->Remove(thread.get());
            }).detach();
        } catch (...) {
            // Thread creation failed: the unstarted entry is removed before rethrowing.
            FThreadList->Remove(thread.get());
            throw;
        }
    }
}

// Threads whose procedure has not yet finished.
int TAnonymousThreadPool::Count() const {
    if (!FThreadList) return 0;
    std::lock_guard<std::mutex> guard(FThreadList->M);
    return static_cast<int>(FThreadList->Items.size());
}

// ---------------------------------------------------------------------------------------------------------------------
// TLng

TLng::TLng(const QString& ADefaultSection) : TMemIniFile(FileName(), TIniEncoding::UTF8), FSection(ADefaultSection) {}

QString TLng::FileName() {
    // No install path: an empty file name. Otherwise the path must end with a separator, e.g.
    // "/opt/app/" and "en" give "/opt/app/Languages/en.lng".
    if (PrgInstPath.isEmpty()) return QString();
    return PrgInstPath + QStringLiteral("Languages/") + PrgLanguage + QStringLiteral(".lng");
}

QString TLng::Read(const QString& AIdent, const QString& ADefault) {
    return ReadString(FSection, AIdent, ADefault);
}

QString TLng::Read(const QString& ASection, const QString& AIdent, const QString& ADefault) {
    return ReadString(ASection, AIdent, ADefault);
}

QString TLng::Read(const QString& ASection, const QString& AIdent, const QString& ADefault, const QString& AData) {
    // Every '%' becomes AData, e.g. "Found % files" with "3" gives "Found 3 files".
    return Read(ASection, AIdent, ADefault).replace(QLatin1Char('%'), AData);
}

QString TLng::Get(const QString& ASection, const QString& AIdent, const QString& ADefault) {
    // Opens and reads the language file anew on each call.
    TLng lng(ASection);
    return lng.Read(AIdent, ADefault);
}

QString TLng::Get(const QString& ASection, const QString& AIdent, const QString& ADefault, const QString& AData) {
    return Get(ASection, AIdent, ADefault).replace(QLatin1Char('%'), AData);
}

// ---------------------------------------------------------------------------------------------------------------------
// TIni

namespace {

int Limit(int AValue, int AMin, int AMax) {
    // Assumes AMin <= AMax; otherwise AMin wins for low values and AMax for high ones.
    if (AValue < AMin) return AMin;
    if (AValue > AMax) return AMax;
    return AValue;
}

} // namespace

QString TIni::Read(const QString& AFileName, const QString& ASection, const QString& AIdent, const QString& ADefault) {
    TMemIniFile ini(AFileName, TIniEncoding::UTF8);
    return ini.ReadString(ASection, AIdent, ADefault);
}

bool TIni::Read(const QString& AFileName, const QString& ASection, const QString& AIdent, bool ADefault) {
    TMemIniFile ini(AFileName, TIniEncoding::UTF8);
    return ini.ReadBool(ASection, AIdent, ADefault);
}

int TIni::Read(const QString& AFileName, const QString& ASection, const QString& AIdent, int ADefault) {
    TMemIniFile ini(AFileName, TIniEncoding::UTF8);
    return ini.ReadInteger(ASection, AIdent, ADefault);
}

int TIni::Read(const QString& AFileName, const QString& ASection, const QString& AIdent, int ADefault, int AMin,
               int AMax) {
    TMemIniFile ini(AFileName, TIniEncoding::UTF8);
    return Read(ini, ASection, AIdent, ADefault, AMin, AMax);
}

int TIni::Read(TCustomIniFile& AIni, const QString& ASection, const QString& AIdent, int ADefault, int AMin, int AMax) {
    // The default is clamped too, e.g. a stored 150 or a default of 150 with range 0..100 gives
    // 100.
    return Limit(AIni.ReadInteger(ASection, AIdent, ADefault), AMin, AMax);
}

int TIni::Read(const QString& AFileName, const QString& ASection, const QString& AIdent, void* ABuffer, int ACount) {
    TMemIniFile ini(AFileName, TIniEncoding::UTF8);
    // Returns what ReadBuffer reports for the bytes read into ABuffer.
    return static_cast<int>(THelperCustomIniFile::ReadBuffer(ini, ASection, AIdent, ABuffer, ACount));
}

void TIni::ReadSection(const QString& AFileName, const QString& ASection, QStringList& AStrings) {
    TMemIniFile ini(AFileName, TIniEncoding::UTF8);
    ini.ReadSection(ASection, AStrings);
}

void TIni::DeleteKey(const QString& AFileName, const QString& ASection, const QString& AIdent) {
    TMemIniFile ini(AFileName, TIniEncoding::UTF8);
    ini.DeleteKey(ASection, AIdent);
    // Writes the file back only when the key was actually there to delete.
    if (ini.Modified()) ini.UpdateFile();
}

namespace {

// Opens the file, lets AWrite change it, writes it back; any failure gives False.
template <typename F> bool WriteIni(const QString& AFileName, F&& AWrite) {
    try {
        TMemIniFile ini(AFileName, TIniEncoding::UTF8);
        AWrite(ini);
        // The file is written back even when AWrite left the values unchanged.
        ini.UpdateFile();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool TIni::Write(const QString& AFileName, const QString& ASection, const QString& AIdent, const QString& AValue) {
    return WriteIni(AFileName, [&](TMemIniFile& ini) { ini.WriteString(ASection, AIdent, AValue); });
}

bool TIni::Write(const QString& AFileName, const QString& ASection, const QString& AIdent, bool AValue) {
    return WriteIni(AFileName, [&](TMemIniFile& ini) { ini.WriteBool(ASection, AIdent, AValue); });
}

bool TIni::Write(const QString& AFileName, const QString& ASection, const QString& AIdent, int AValue) {
    return WriteIni(AFileName, [&](TMemIniFile& ini) { ini.WriteInteger(ASection, AIdent, AValue); });
}

bool TIni::Write(const QString& AFileName, const QString& ASection, const QString& AIdent, const void* ABuffer,
                 int ACount) {
    return WriteIni(AFileName, [&](TMemIniFile& ini) {
        THelperCustomIniFile::WriteBuffer(ini, ASection, AIdent, ABuffer, ACount);
    });
}

// ---------------------------------------------------------------------------------------------------------------------
// TLinkStrHelper

namespace {
QString WithQuerySeparator(const TLinkStr& ALink) {
    // A link that already has a query gets '&', otherwise '?', so parameters can follow directly.
    return ALink + (ALink.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?'));
}
} // namespace

QString TLinkStrHelper::GetFull(const TLinkStr& ALink) {
    // Example: "site/page" gives "site/page?ver=<PrgVersion>&lng=<PrgLanguage>"; a link with a
    // query gets "&ver=..." instead.
    return WithQuerySeparator(ALink) + QStringLiteral("ver=") + PrgVersion + QStringLiteral("&lng=") + PrgLanguage;
}

QString TLinkStrHelper::Root(const TLinkStr& ALink) {
    const qsizetype scheme = ALink.indexOf(QStringLiteral("://"));
    const qsizetype from = scheme >= 0 ? scheme + 3 : 2;
    const qsizetype slash = ALink.indexOf(QLatin1Char('/'), from);
    return slash < 0 ? ALink : ALink.left(slash);
}

QString TLinkStrHelper::Update(const TLinkStr& ALink) {
    return WithQuerySeparator(ALink) + QStringLiteral("update");
}

QString TLinkStrHelper::InsertPath(const TLinkStr& ALink, const QString& APath) {
    // APath goes before the query, e.g. "page?x=1" with "/sub" gives "page/sub?x=1"; without a
    // query it is appended.
    const qsizetype q = ALink.indexOf(QLatin1Char('?'));
    if (q < 0) return ALink + APath;
    QString r = ALink;
    r.insert(q, APath);
    return r;
}
