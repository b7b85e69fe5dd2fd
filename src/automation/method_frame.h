// The frame every automation method body runs in: the resource library held for the call,
// "CodeSemaphore" held around the body, and an exception barrier. An exception leaving the body
// is logged as "<source file>: <method>() caused an exception" and makes the result E_FAIL, or
// E_OUTOFMEMORY when memory ran out (an array or a buffer that could not be had), so that a
// client can tell the two apart; the semaphore is released and the library reference dropped on
// every path.
#pragma once

#include "automation/byte_arrays.h"
#include "automation/code_semaphore.h"
#include "platform/quenlit_utils.h"

#include <exception>
#include <new>

void LogMethodException(const char* source, const char* method, const char* what);

// `body` returns the method's HRESULT; it may throw.
template <class Body>
HRESULT RunInMethodFrame(const char* source, const char* method, Body&& body) {
    CQuenlitUtils resources;
    HRESULT result = S_OK;
    CodeSemaphoreHold serialised;
    try {
        result = body();
    } catch (const OleException& e) {
        LogMethodException(source, method, nullptr);
        result = e.hr == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
    } catch (const std::bad_alloc&) {
        LogMethodException(source, method, "out of memory");
        result = E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        LogMethodException(source, method, e.what());
        result = E_FAIL;
    } catch (...) {
        LogMethodException(source, method, "of unknown type");
        result = E_FAIL;
    }
    return result;
}
