// Objects that left the manager's slots and wait to be deleted. They leave their slots under
// the manager's lock and are deleted after it is left: a destructor may wait for a stack reader
// thread (a dial-up client waits for its link to go down), and that thread may itself wait for
// the lock.
#pragma once

#include "profiles/base/bt_app.h"
#include "profiles/base/bt_service.h"
#include "profiles/base/profile_slots.h"

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class DoomedObjects {
  public:
    DoomedObjects() = default;
    DoomedObjects(const DoomedObjects&) = delete;
    DoomedObjects& operator=(const DoomedObjects&) = delete;
    ~DoomedObjects() { DeleteAll(); }

    void Add(std::unique_ptr<CBtService> service);
    // An application: the list's reference is the last one unless an object push report being
    // made still holds it, which then deletes it once it returns.
    void Add(std::shared_ptr<CBtApp> app);
    // Deletes them in the order they were added. Never under the manager's lock.
    void DeleteAll();

  private:
    struct Entry {
        std::unique_ptr<CBtService> service;
        std::shared_ptr<CBtApp> app;
    };
    std::vector<Entry> entries_;
};

// Takes the object out of a slot into `doomed`.
template <typename T>
void DetachSlot(std::unique_ptr<T>& slot, DoomedObjects& doomed) {
    if (!slot)
        return;
    if constexpr (std::is_base_of_v<CBtService, T>)
        doomed.Add(std::unique_ptr<CBtService>(std::move(slot)));
    else
        doomed.Add(std::unique_ptr<CBtApp>(std::move(slot)));
}
template <typename T>
void DetachSlot(std::shared_ptr<T>& slot, DoomedObjects& doomed) {
    if (slot)
        doomed.Add(std::shared_ptr<CBtApp>(std::move(slot)));
}
template <typename T>
void DetachSlot(ServiceSlot<T>& slot, DoomedObjects& doomed) {
    DetachSlot(slot.object, doomed);
}
