#include "automation/byte_arrays.h"

#include <cstring>

SAFEARRAY* BytesToSafeArray(const void* data, size_t count) {
    if (count > 0x7FFFFFFFu)
        throw OleException{E_OUTOFMEMORY};
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    if (!array)
        throw OleException{E_OUTOFMEMORY};
    if (count > 0)
        std::memcpy(array->pvData, data, count);
    return array;
}

bool SafeArrayToBytes(SAFEARRAY* array, std::vector<BYTE>* bytes) {
    bytes->clear();
    LONG upper = -1;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return false;
    for (LONG i = 0; i <= upper; ++i) {
        BYTE b = 0;
        if (FAILED(SafeArrayGetElement(array, &i, &b))) {
            bytes->clear();
            return false;
        }
        bytes->push_back(b);
    }
    return true;
}

bool VariantToBytes(const VARIANT& v, std::vector<BYTE>* bytes) {
    if (v.vt != (VT_ARRAY | VT_UI1)) {
        bytes->clear();
        return false;
    }
    return SafeArrayToBytes(v.parray, bytes);
}

HRESULT VariantToFixedBytes(const VARIANT& v, size_t size, BYTE* out) {
    std::vector<BYTE> bytes;
    if (!VariantToBytes(v, &bytes) || bytes.size() < size)
        return E_INVALIDARG;
    std::memcpy(out, bytes.data(), size);
    return S_OK;
}

void BytesToVariant(const void* data, size_t count, VARIANT* out) {
    VariantInit(out);
    out->parray = BytesToSafeArray(data, count);
    out->vt = VT_ARRAY | VT_UI1;
}
