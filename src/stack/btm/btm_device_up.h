// The radio's up state as the stack last learnt it, so that the question "is the radio up?" can
// be answered without a request to the driver while the stack hears every change of it.
//
// A full query (BTM_IsDeviceUp) keeps its answer when no device event was dispatched while it
// was under way. The reader's device events keep that answer current: a removal or a disable
// makes it "down"; a detection or an enable makes it unknown again (the radio is up only when it
// is attached, enabled and the stack started on it, which those events do not tell alone), so
// that the next question asks the driver. Nothing is kept while the device events are not in
// the reader's mask, once the reader ended, and while the stack is stopped or its driver lost.
#pragma once

#include "win32/types.h"

#include <cstdint>

// True, with *up set, when the answer is known without asking the driver.
bool BTM_KnownDeviceUp(BOOL* up);

// For the full query: a ticket taken before the request is sent, and the driver's answer kept
// only when the ticket is still current (no device event and no change of the mask since).
uint64_t BtmDeviceUpTicket();
void BtmKeepDeviceUp(uint64_t ticket, bool up);

// For the reader: a device event about to be dispatched.
void BtmDeviceEventSeen(DWORD code);
// The driver took a read mask (`heard`: whether it holds every device event), or the reader
// ended (`heard` false). What was kept is forgotten unless the events were heard all along.
void BtmDeviceEventsHeard(bool heard);
