// VARIANT and the dispatch call records (DISPPARAMS, EXCEPINFO), with VariantInit,
// VariantClear and VariantCopy. Types in use: VT_I2, VT_I4, VT_UI1, VT_BOOL, VT_BSTR,
// VT_ERROR, VT_DISPATCH, VT_UNKNOWN, VT_ARRAY|VT_UI1 and their VT_BYREF forms.
#pragma once

#include "win32/com/bstr.h"
#include "win32/com/safearray.h"

using VARIANT_BOOL = int16_t;
using SCODE = LONG;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        PVOID byref;
        LONGLONG llVal;
    };
};
using VARIANTARG = VARIANT;

struct DISPPARAMS {
    VARIANTARG* rgvarg;  // arguments in reverse order: the last argument comes first
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    PVOID pfnDeferredFillIn;
    SCODE scode;
};

void VariantInit(VARIANTARG* v);
// Frees what the VARIANT owns (a BSTR, an array, an interface reference) and empties it.
HRESULT VariantClear(VARIANTARG* v);
// Clears `dest`, then copies `src` deeply: BSTRs and arrays are duplicated, interfaces AddRef'd;
// VT_BYREF values copy the pointer only.
HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src);
