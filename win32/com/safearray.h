// SAFEARRAY: a counted array with per-dimension bounds, used here for the byte arrays
// (VT_UI1, one dimension, lower bound 0) that carry Bluetooth records to automation clients.
// Element types with plain data are supported: VT_UI1, VT_I1, VT_I2, VT_UI2, VT_I4, VT_UI4,
// VT_BOOL and VT_ERROR.
#pragma once

#include "win32/com/interfaces.h"

using VARTYPE = uint16_t;

struct SAFEARRAYBOUND {
    ULONG cElements;  // 0
    LONG lLbound;     // 4
};
static_assert(sizeof(SAFEARRAYBOUND) == 8);

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    PVOID pvData;
    // One bound per dimension, the rightmost dimension first (the allocation holds cDims).
    SAFEARRAYBOUND rgsabound[1];
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* upperBound);
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* lowerBound);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element);
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element);
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);
