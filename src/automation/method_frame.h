// The frame every automation method body runs in: the resource library held for the call,
// "CodeSemaphore" held around the body, and an exception barrier. An exception leaving the body
// is logged as "<source file>: <method>() caused an exception" and makes the result E_FAIL; the
// semaphore is released and the library reference dropped on every path.
#pragma once

#include "automation/byte_arrays.h"
#include "automation/code_semaphore.h"
#include "platform/quenlit_utils.h"

#include <exception>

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
        (void)e;
        result = E_FAIL;
    } catch (const std::exception& e) {
        LogMethodException(source, method, e.what());
        result = E_FAIL;
    } catch (...) {
        LogMethodException(source, method, nullptr);
        result = E_FAIL;
    }
    return result;
}
