#include "win32/com/module.h"

namespace com {

namespace {

std::atomic<ComModule*> current{nullptr};

}  // namespace

ComModule::ComModule() {
    current.store(this);
}

ComModule::~ComModule() {
    ComModule* self = this;
    current.compare_exchange_strong(self, nullptr);
}

LONG ComModule::Lock() {
    return ++lockCount_;
}
LONG ComModule::Unlock() {
    return --lockCount_;
}

ComModule& Module() {
    if (ComModule* m = current.load())
        return *m;
    static ComModule* fallback = new ComModule;  // lives for the process; never destroyed
    return *fallback;
}

}  // namespace com
