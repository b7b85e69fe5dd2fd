#include "common/exchange_records.h"

#include <cstring>

void InitServiceRecord(BtServiceRecord* record) {
    record->reserved = 0;
    std::memset(record->serviceName, 0, sizeof record->serviceName);
    std::memset(record->uuid, 0, sizeof record->uuid);
    record->attrLength = 0;
    std::memset(record->attrBytes, 0, sizeof record->attrBytes);
    record->state = 0;
    std::memset(record->portText, 0, sizeof record->portText);
}

void ConstructArray(void* array, size_t size, size_t count, void (*element)(void*)) {
    auto* p = static_cast<BYTE*>(array);
    for (size_t i = 0; i < count; ++i)
        element(p + i * size);
}

void CopyTextField(char* field, size_t size, const char* text) {
    if (size == 0)
        return;
    const size_t n = text ? strnlen(text, size - 1) : 0;
    std::memcpy(field, text ? text : "", n);
    field[n] = '\0';
}
