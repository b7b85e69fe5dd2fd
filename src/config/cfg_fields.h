// Field tables of the configuration records: one row per registry value, naming the value, how
// it is stored and which member of the record holds it. A record reads, writes, compares and
// copies its own values by walking its table, so the layout of each record is written once.
#pragma once

#include "win32/registry.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <utility>

enum class CfgValue {
    Dword,       // REG_DWORD of 4 bytes
    Text,        // REG_SZ of the text's length + 1, read with the field's size as the room
    BinaryText,  // REG_BINARY of the text's length + 1 (names that come from the radio side)
    Binary,      // REG_BINARY of exactly the field's size
};

enum CfgFieldFlags : unsigned {
    kCfgReadOnly = 1,     // read, never written: installations and administrators set it
    kCfgNotCompared = 2,  // left out of the record's comparison and copy
};

template <class Record>
struct CfgField {
    const char* name;
    CfgValue kind;
    unsigned flags;
    size_t size;
    BYTE* (*at)(Record&);
};

// `room`, when given, is the size the value is read, compared and copied with, less than the
// member's own (a text that the record keeps shorter than its buffer).
template <class Record, auto Member>
constexpr CfgField<Record> Field(const char* name, CfgValue kind, unsigned flags = 0,
                                 size_t room = 0) {
    constexpr size_t full = sizeof(std::declval<Record&>().*Member);
    return {name, kind, flags, room != 0 && room < full ? room : full,
            [](Record& r) { return reinterpret_cast<BYTE*>(&(r.*Member)); }};
}

// One value: a value that is missing or does not fit leaves the field as it was; a text read
// is always NUL-terminated inside the field.
LONG ReadCfgValue(HKEY key, const char* name, CfgValue kind, BYTE* field, size_t size);
LONG WriteCfgValue(HKEY key, const char* name, CfgValue kind, const BYTE* field, size_t size);
bool CfgValueEqual(CfgValue kind, const BYTE* a, const BYTE* b, size_t size);

template <class Record>
void ReadCfgFields(HKEY key, Record& r, std::span<const CfgField<Record>> fields) {
    for (const auto& f : fields)
        ReadCfgValue(key, f.name, f.kind, f.at(r), f.size);
}

// Writes every value but the read-only ones; returns the result of the last write.
template <class Record>
LONG WriteCfgFields(HKEY key, const Record& r, std::span<const CfgField<Record>> fields) {
    LONG last = ERROR_SUCCESS;
    for (const auto& f : fields)
        if (!(f.flags & kCfgReadOnly))
            last = WriteCfgValue(key, f.name, f.kind, f.at(const_cast<Record&>(r)), f.size);
    return last;
}

template <class Record>
bool CfgFieldsEqual(const Record& a, const Record& b, std::span<const CfgField<Record>> fields) {
    for (const auto& f : fields) {
        if (f.flags & kCfgNotCompared)
            continue;
        if (!CfgValueEqual(f.kind, f.at(const_cast<Record&>(a)), f.at(const_cast<Record&>(b)),
                           f.size))
            return false;
    }
    return true;
}

template <class Record>
void CopyCfgFields(Record& to, const Record& from, std::span<const CfgField<Record>> fields) {
    for (const auto& f : fields)
        if (!(f.flags & kCfgNotCompared))
            std::memcpy(f.at(to), f.at(const_cast<Record&>(from)), f.size);
}

// The value methods of a leaf record whose own values are all in one field table: each runs
// its parent's first (the comparison last), then walks the table.
#define CFG_LEAF_READ_WRITE_METHODS(Class, Parent, fields) \
    void Class::ReadValues(HKEY key) {                     \
        Parent::ReadValues(key);                           \
        ReadCfgFields<Class>(key, *this, fields);          \
    }                                                      \
    void Class::WriteValues(HKEY key) {                    \
        Parent::WriteValues(key);                          \
        WriteCfgFields<Class>(key, *this, fields);         \
    }
#define CFG_LEAF_VALUE_METHODS(Class, Parent, fields)                                 \
    CFG_LEAF_READ_WRITE_METHODS(Class, Parent, fields)                                \
    bool Class::IsEqual(const Class& other) const {                                   \
        return CfgFieldsEqual<Class>(*this, other, fields) && Parent::IsEqual(other); \
    }                                                                                 \
    void Class::Copy(const Class& other) {                                            \
        Parent::Copy(other);                                                          \
        CopyCfgFields<Class>(*this, other, fields);                                   \
    }
