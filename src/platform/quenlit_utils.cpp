#include "platform/quenlit_utils.h"

#include "win32/library.h"

#include <mutex>

namespace {

struct ResourceLibrary {
    std::mutex lock;
    HMODULE module = nullptr;
    int references = 0;
};

ResourceLibrary& Shared() {
    static ResourceLibrary& r = *new ResourceLibrary;
    return r;
}

}  // namespace

CQuenlitUtils::CQuenlitUtils() {
    ResourceLibrary& r = Shared();
    std::lock_guard held(r.lock);
    if (r.references == 0 && !r.module)
        r.module = LoadLibraryA("Quenlit.dll");
    if (r.module) {
        ++r.references;
        m_holdsReference = true;
    }
}

CQuenlitUtils::~CQuenlitUtils() {
    if (!m_holdsReference)
        return;
    ResourceLibrary& r = Shared();
    std::lock_guard held(r.lock);
    if (--r.references == 0 && r.module) {
        FreeLibrary(r.module);
        r.module = nullptr;
    }
}

BOOL CQuenlitUtils::IsLoaded() const {
    return GetHandle() != nullptr;
}

HMODULE CQuenlitUtils::GetHandle() const {
    ResourceLibrary& r = Shared();
    std::lock_guard held(r.lock);
    return r.module;
}

int CQuenlitUtils::ReferenceCount() {
    ResourceLibrary& r = Shared();
    std::lock_guard held(r.lock);
    return r.references;
}
