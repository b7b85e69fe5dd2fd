#include "sync/sync_pim.h"

// The library's functions are declared with its own record types and the callers' table with
// records of the same layout under other names. A call through the table is sound, but the
// sanitizer that checks indirect calls against the callee's exact type would stop it; the calls
// therefore go through these thin wrappers, which the check leaves alone, and whose own types
// are exactly the table's.
#if defined(__clang__)
#define SYNC_UNCHECKED_CALL __attribute__((no_sanitize("function")))
#else
#define SYNC_UNCHECKED_CALL
#endif

namespace {

template <typename F, F OsifFunctions::*Member>
struct Unchecked;

template <typename R, typename... A, R (*OsifFunctions::*Member)(A...)>
struct Unchecked<R (*)(A...), Member> {
    SYNC_UNCHECKED_CALL static R Call(A... args) { return (OsifLibrary()->*Member)(args...); }
};

// The reader calls back through its own callback type: a trampoline passes each object on.
struct ReadContext {
    OsifReadCallback callback;
    void* context;
};

SYNC_UNCHECKED_CALL void OnObjectRead(int type, OsifObject* object, uint32_t status, void* c) {
    const auto* read = static_cast<const ReadContext*>(c);
    read->callback(type, object, status, read->context);
}

SYNC_UNCHECKED_CALL OsifStatus ReadObjects(LPCWSTR path, OsifReadCallback callback, void* context) {
    ReadContext read{callback, context};
    return OsifLibrary()->ReadObjects(path, OnObjectRead, &read);
}

#define SYNC_WRAP(name)                                                                 \
    f.name = library->name != nullptr                                                   \
                 ? Unchecked<decltype(OsifFunctions::name), &OsifFunctions::name>::Call \
                 : nullptr

OsifFunctions Wrapped(const OsifFunctions* library) {
    OsifFunctions f{};
    SYNC_WRAP(Open);
    SYNC_WRAP(Close);
    SYNC_WRAP(CL_Open);
    SYNC_WRAP(CL_Close);
    SYNC_WRAP(CL_GetCurrentAnchor);
    SYNC_WRAP(CL_GetDatabaseId);
    SYNC_WRAP(CL_GetFirstEntry);
    SYNC_WRAP(CL_GetNextEntry);
    SYNC_WRAP(GetFirstId);
    SYNC_WRAP(GetNextId);
    SYNC_WRAP(GetObjectCount);
    SYNC_WRAP(GetFirstObject);
    SYNC_WRAP(GetNextObject);
    SYNC_WRAP(GetObjectById);
    SYNC_WRAP(FindObject);
    SYNC_WRAP(AddObject);
    SYNC_WRAP(ModifyObject);
    SYNC_WRAP(DeleteObject);
    SYNC_WRAP(WriteObject);
    SYNC_WRAP(FreeObject);
    SYNC_WRAP(GetObjectName);
    SYNC_WRAP(CodeToString);
    SYNC_WRAP(IsSupported);
    f.ReadObjects = library->ReadObjects != nullptr ? ReadObjects : nullptr;
    return f;
}

}  // namespace

const OsifFunctions* sync_Pim() {
    static const OsifFunctions* const functions = []() -> const OsifFunctions* {
        const OsifFunctions* library = OsifLibrary();
        if (library == nullptr) {
            return nullptr;
        }
        static const OsifFunctions wrapped = Wrapped(library);
        return &wrapped;
    }();
    return functions;
}

int sync_PimType(DWORD store) {
    return store < kPimTypeMessages ? static_cast<int>(store) : kPimTypeMessages;
}

const char* sync_PimText(OsifStatus status) {
    const OsifFunctions* pim = sync_Pim();
    const char* text =
        pim != nullptr && pim->CodeToString != nullptr ? pim->CodeToString(status) : nullptr;
    return text != nullptr ? text : "PIM library not loaded";
}

bool sync_PimSupports(int type) {
    const OsifFunctions* pim = sync_Pim();
    WORD handle = 0;
    if (pim == nullptr || pim->Open == nullptr || pim->Open(type, &handle) != kOsifOk) {
        return false;
    }
    const bool supported = pim->IsSupported == nullptr || pim->IsSupported(handle, type) != 0;
    pim->Close(handle);
    return supported;
}
