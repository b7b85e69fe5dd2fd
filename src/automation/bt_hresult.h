// How a worker's BtResult becomes an automation method's HRESULT. Client programs read the
// codes as the manager gives them, so the ordinary mapping passes the number through (0 is
// S_OK, 1 S_FALSE, a 0x81... code stays the failure it is); a few methods answer every
// negative result with E_FAIL instead.
#pragma once

#include "common/bt_result.h"
#include "win32/com/com.h"

inline HRESULT BtResultToHresult(BtResult result) { return static_cast<HRESULT>(result); }

// GAPBond, GAPStopInquiry and ResetConfiguration: any failure is E_FAIL.
inline HRESULT BtResultToHresultFailingNegative(BtResult result) {
    return static_cast<LONG>(result) < 0 ? E_FAIL : static_cast<HRESULT>(result);
}
