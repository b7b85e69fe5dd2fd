#include "win32/com/safearray.h"

#include "win32/com/variant.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Every array is allocated with a small prefix that records its element type, the way
// FADF_HAVEVARTYPE arrays carry it, so SafeArrayGetVartype and SafeArrayCopy can answer.
struct Prefix {
    VARTYPE vt;
    uint16_t pad[3];
};
static_assert(sizeof(Prefix) == 8);

Prefix* PrefixOf(SAFEARRAY* array) {
    return reinterpret_cast<Prefix*>(reinterpret_cast<char*>(array) - sizeof(Prefix));
}

ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_UI1:
        case VT_I1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_ERROR:
            return 4;
        default:
            return 0;
    }
}

// Total element count, or false when it overflows what one allocation can hold.
bool ElementCount(const SAFEARRAY* array, size_t* count) {
    size_t n = 1;
    for (UINT i = 0; i < array->cDims; ++i) {
        size_t e = array->rgsabound[i].cElements;
        if (e != 0 && n > std::numeric_limits<uint32_t>::max() / e)
            return false;
        n *= e;
    }
    *count = n;
    return true;
}

// Bounds of dimension `dim` (1 = leftmost); they are stored rightmost first.
const SAFEARRAYBOUND* BoundOf(SAFEARRAY* array, UINT dim) {
    if (!array || dim < 1 || dim > array->cDims)
        return nullptr;
    return &array->rgsabound[array->cDims - dim];
}

// Byte offset of the element at `indices` (leftmost dimension first), or false when any
// index lies outside its bounds.
bool OffsetOf(SAFEARRAY* array, const LONG* indices, size_t* offset) {
    size_t flat = 0;
    for (UINT dim = 1; dim <= array->cDims; ++dim) {
        const SAFEARRAYBOUND* b = BoundOf(array, dim);
        int64_t i = int64_t{indices[dim - 1]} - b->lLbound;
        if (i < 0 || i >= int64_t{b->cElements})
            return false;
        flat = flat * b->cElements + static_cast<size_t>(i);
    }
    *offset = flat * array->cbElements;
    return true;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
    ULONG size = ElementSize(vt);
    if (size == 0 || dims == 0 || dims > 64 || !bounds)
        return nullptr;
    size_t header = sizeof(Prefix) + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(std::calloc(1, header));
    if (!block)
        return nullptr;
    reinterpret_cast<Prefix*>(block)->vt = vt;
    auto* array = reinterpret_cast<SAFEARRAY*>(block + sizeof(Prefix));
    array->cDims = static_cast<USHORT>(dims);
    array->fFeatures = FADF_HAVEVARTYPE;
    array->cbElements = size;
    for (UINT i = 0; i < dims; ++i)
        array->rgsabound[dims - 1 - i] = bounds[i];
    size_t count = 0;
    if (!ElementCount(array, &count) || count > std::numeric_limits<uint32_t>::max() / size) {
        std::free(block);
        return nullptr;
    }
    array->pvData = std::calloc(count ? count : 1, size);
    if (!array->pvData) {
        std::free(block);
        return nullptr;
    }
    return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
    SAFEARRAYBOUND bound{elements, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array)
        return S_OK;
    if (array->cLocks)
        return DISP_E_ARRAYISLOCKED;
    std::free(array->pvData);
    std::free(PrefixOf(array));
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
    if (!array)
        return E_INVALIDARG;
    if (array->cLocks == std::numeric_limits<ULONG>::max())
        return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
    if (!array)
        return E_INVALIDARG;
    if (array->cLocks == 0)
        return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (!array || !data)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(array);
    if (FAILED(hr))
        return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    return SafeArrayUnlock(array);
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound) {
    if (!upperBound)
        return E_INVALIDARG;
    const SAFEARRAYBOUND* b = BoundOf(array, dim);
    if (!b)
        return array ? DISP_E_BADINDEX : E_INVALIDARG;
    *upperBound = static_cast<LONG>(int64_t{b->lLbound} + b->cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound) {
    if (!lowerBound)
        return E_INVALIDARG;
    const SAFEARRAYBOUND* b = BoundOf(array, dim);
    if (!b)
        return array ? DISP_E_BADINDEX : E_INVALIDARG;
    *lowerBound = b->lLbound;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) {
    return array ? array->cDims : 0;
}
UINT SafeArrayGetElemsize(SAFEARRAY* array) {
    return array ? array->cbElements : 0;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
    if (!array || !vt)
        return E_INVALIDARG;
    *vt = PrefixOf(array)->vt;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
    if (!array || !indices || !element)
        return E_INVALIDARG;
    size_t offset = 0;
    if (!OffsetOf(array, indices, &offset))
        return DISP_E_BADINDEX;
    std::memcpy(element, static_cast<char*>(array->pvData) + offset, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element) {
    if (!array || !indices || !element)
        return E_INVALIDARG;
    size_t offset = 0;
    if (!OffsetOf(array, indices, &offset))
        return DISP_E_BADINDEX;
    std::memcpy(static_cast<char*>(array->pvData) + offset, element, array->cbElements);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
    if (!copy)
        return E_INVALIDARG;
    *copy = nullptr;
    if (!array)
        return S_OK;
    SAFEARRAYBOUND bounds[64];
    for (UINT dim = 1; dim <= array->cDims; ++dim)
        bounds[dim - 1] = *BoundOf(array, dim);
    SAFEARRAY* out = SafeArrayCreate(PrefixOf(array)->vt, array->cDims, bounds);
    if (!out)
        return E_OUTOFMEMORY;
    size_t count = 0;
    ElementCount(array, &count);
    std::memcpy(out->pvData, array->pvData, count * array->cbElements);
    *copy = out;
    return S_OK;
}
