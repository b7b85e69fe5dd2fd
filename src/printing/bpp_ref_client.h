// The images an XHTML-print document references by relative names are fetched back from the
// sender before the document is printed: on a thread of its own, a client finds the sender's
// referenced-objects service (0x1120) by SDP, connects an OBEX client to it and fetches each
// object with GETs of type "x-obex/referencedobject" (Offset and Count application parameters)
// into the document's folder, then prints the document. At most two downloads run at once.
#pragma once

#include "printing/bpp_ticket.h"
#include "win32/types.h"

#include <string>
#include <vector>

inline constexpr size_t kBppMaxDownloads = 2;
// Caps on what a document may make us fetch.
inline constexpr size_t kBppMaxReferences = 64;
inline constexpr DWORD kBppMaxObjectBytes = 16 * 1024 * 1024;

// Starts the search for a peer's referenced-objects channel; its end is reported, from any
// thread, with BppReferenceChannelFound(token, channel or 0). The printing service installs the
// connection manager's search; false when a search cannot be started.
using BppReferenceLookup = bool (*)(const BYTE* peer, void* token);
void BppSetReferenceLookup(BppReferenceLookup lookup);
// A search's end; a token no download waits for any longer is ignored.
void BppReferenceChannelFound(void* token, BYTE scn);

// Starts the download of `refs` for the document; when all have arrived the document is printed
// with the ticket. False when both slots are taken or the thread cannot start.
bool BppStartReferencedObjects(const BYTE* peer, const std::string& folder,
                               const std::string& document, std::vector<std::string> refs,
                               const BppPrintTicket* ticket);
