#include "profiles/base/doomed_objects.h"

void DoomedObjects::Add(std::unique_ptr<CBtService> service) {
    if (service)
        entries_.push_back({std::move(service), nullptr});
}

void DoomedObjects::Add(std::shared_ptr<CBtApp> app) {
    if (app)
        entries_.push_back({nullptr, std::move(app)});
}

void DoomedObjects::DeleteAll() {
    // Taken out first, so that a destructor that reaches this list again finds it empty.
    std::vector<Entry> entries;
    entries.swap(entries_);
    for (Entry& e : entries) {
        e.service.reset();
        e.app.reset();
    }
}
