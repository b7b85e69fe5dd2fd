// GAP's asynchronous operations: three control blocks (inquiry, discovery, remote name) whose
// completions reach the callers' callbacks, the fan-out of inquiry results, and the search of a
// device by name over the local inquiry database.
#include "stack/btm/btm_requests.h"
#include "stack/gap/gap_api.h"
#include "stack/gap/gap_trace.h"

#include <array>
#include <cstring>

namespace {

constexpr int kBlocks = 3;
constexpr BYTE kMaxInquiryDuration = 48;

struct GapControlBlock {
    BYTE index;
    BYTE inUse;
    WORD kind;
    GapCallback completion;
    GapInqResultCallback inqResult;  // inquiries only
};

std::array<GapControlBlock, kBlocks> g_blocks{};

struct FindByName {
    GapFindAddrCallback callback;
    const BtmInquiryResult* cursor;
    WORD status;
    BD_ADDR found;
    char name[BD_NAME_LEN];
    bool running;
};
FindByName g_find{};

GapControlBlock* TakeBlock() {
    for (auto& b : g_blocks) {
        if (b.inUse)
            continue;
        const BYTE index = static_cast<BYTE>(&b - g_blocks.data());
        b = GapControlBlock{};
        b.index = index;
        b.inUse = 1;
        return &b;
    }
    return nullptr;
}

void FreeBlock(GapControlBlock* b) {
    b->completion = nullptr;
    b->inUse = 0;
}

void Complete(int index, WORD result, void* btmRecord) {
    if (index < 0 || index >= kBlocks || !g_blocks[index].inUse)
        return;
    GapControlBlock& b = g_blocks[index];
    GapInquiryComplete inquiry{};
    BtmRemoteName name{};
    void* record = btmRecord;
    switch (b.kind) {
        case GAP_EVT_INQUIRY_COMPLETE: {
            const auto* r = static_cast<const BtmInquiryComplete*>(btmRecord);
            inquiry.status = (r && r->status == 0) ? GAP_SUCCESS : GAP_ERR_PROCESSING;
            inquiry.numResults = r ? r->responses : 0;
            GAP_TRACE(4, "   GAP Inquiry Complete Event (Status 0x%04x, Result(s) %d)",
                      inquiry.status, inquiry.numResults);
            record = &inquiry;
            break;
        }
        case GAP_EVT_DISCOVERY_COMPLETE:
            if (result != 0)
                GAP_TRACE(4, "   GAP Discovery Complete Event(SDP Result: 0x%04x)", result);
            else
                GAP_TRACE(4, "   GAP Discovery Successfully Completed");
            break;
        case GAP_EVT_REM_NAME_COMPLETE:
            if (btmRecord)
                name = *static_cast<const BtmRemoteName*>(btmRecord);
            name.status = GAP_MapBtmStatus(name.status);
            GAP_TRACE(4, "   GAP Remote Name Complete Event (status 0x%04x)", name.status);
            record = &name;
            break;
        default:
            break;
    }
    if (b.completion)
        b.completion(b.kind, record);
    FreeBlock(&b);
}

// Each block's own completion entries, as BTM takes them.
template <int I>
void InquiryDone(const BtmInquiryComplete* r) {
    Complete(I, 0, const_cast<BtmInquiryComplete*>(r));
}
template <int I>
void NameDone(const BtmRemoteName* r) {
    Complete(I, 0, const_cast<BtmRemoteName*>(r));
}
constexpr BtmInqCompleteCallback kInquiryDone[kBlocks] = {InquiryDone<0>, InquiryDone<1>,
                                                          InquiryDone<2>};
constexpr BtmRemoteNameCallback kNameDone[kBlocks] = {NameDone<0>, NameDone<1>, NameDone<2>};

void InquiryResults(const BtmInquiryResult* r) {
    if (!r)
        return;
    GAP_TRACE(4, "GAP Inquiry Results Callback (bdaddr [%02x%02x%02x%02x%02x%02x])", r->addr[0],
              r->addr[1], r->addr[2], r->addr[3], r->addr[4], r->addr[5]);
    GAP_TRACE(4, "                             (COD [%02x%02x%02x], clkoff 0x%04x)", r->devClass[0],
              r->devClass[1], r->devClass[2], r->clockOffset);
    for (auto& b : g_blocks)
        if (b.inUse && b.kind == GAP_EVT_INQUIRY_COMPLETE && b.inqResult)
            b.inqResult(1, r);
}

bool ValidMode(const BtmInquiryParams* p) {
    return p->mode == 0 || p->mode == 1;
}

// Looks the name up in the local inquiry database.
bool FindName(const char* name, BYTE* addr) {
    for (const BtmInquiryResult* r = BTM_InquiryDbFirst(); r; r = BTM_InquiryDbNext(r)) {
        char found[BD_NAME_LEN + 1] = {};
        if (BTM_InquiryDbReadName(r, found) != 0 || std::strcmp(found, name) != 0)
            continue;
        if (addr)
            std::memcpy(addr, r->addr, BD_ADDR_LEN);
        return true;
    }
    return false;
}

void FindByNameInquiryDone(WORD, void*) {
    g_find.status = FindName(g_find.name, g_find.found) ? GAP_SUCCESS : GAP_NO_DATA_AVAIL;
    g_find.running = false;
    if (g_find.callback)
        g_find.callback(g_find.status, g_find.found);
}

}  // namespace

void GAP_Init() {
    g_blocks = {};
    g_find = FindByName{};
}

WORD GAP_InquiryStart(const BtmInquiryParams* params, GapInqResultCallback resultCallback,
                      GapCallback completeCallback) {
    if (!params || !ValidMode(params))
        return GAP_ILLEGAL_MODE;
    if (params->duration == 0 || params->duration > kMaxInquiryDuration)
        return GAP_BAD_INQ_PARAMS;
    GapControlBlock* b = TakeBlock();
    if (!b)
        return GAP_NO_FREE_CB;
    b->kind = GAP_EVT_INQUIRY_COMPLETE;
    b->inqResult = resultCallback;
    b->completion = completeCallback;
    const WORD result =
        GAP_MapBtmStatus(BTM_StartInquiry(params, InquiryResults, kInquiryDone[b->index]));
    if (result != GAP_CMD_INITIATED)
        FreeBlock(b);
    return result;
}

WORD GAP_PeriodicInquiryStart(const BtmInquiryParams* params, WORD minPeriod, WORD maxPeriod,
                              GapInqResultCallback resultCallback) {
    if (!params || !ValidMode(params))
        return GAP_ILLEGAL_MODE;
    const bool durationOk = params->duration >= 1 && params->duration <= kMaxInquiryDuration &&
                            params->duration < minPeriod;
    const bool minOk = minPeriod > 1 && minPeriod != 0xFFFF;
    const bool maxOk = maxPeriod > minPeriod && maxPeriod >= 3;
    if (!durationOk || !minOk || !maxOk)
        return GAP_BAD_INQ_PARAMS;
    GapControlBlock* b = TakeBlock();
    if (!b)
        return GAP_NO_FREE_CB;
    b->kind = GAP_EVT_INQUIRY_COMPLETE;
    b->inqResult = resultCallback;
    const WORD result =
        GAP_MapBtmStatus(BTM_SetPeriodicInquiryMode(params, maxPeriod, minPeriod, InquiryResults));
    if (result != GAP_CMD_INITIATED)
        FreeBlock(b);
    return result;
}

WORD GAP_InquiryCancel() {
    const WORD result = GAP_MapBtmStatus(BTM_CancelInquiry());
    if (result == GAP_SUCCESS) {
        for (auto& b : g_blocks) {
            if (b.inUse && b.kind == GAP_EVT_INQUIRY_COMPLETE) {
                FreeBlock(&b);
                break;
            }
        }
    }
    return result;
}

WORD GAP_PeriodicInquiryCancel() {
    return GAP_MapBtmStatus(BTM_CancelPeriodicInquiry());
}

WORD GAP_RemoteNameRead(const BYTE* addr, BtmRemoteName* name, GapCallback callback) {
    GapControlBlock* b = TakeBlock();
    if (!b)
        return GAP_NO_FREE_CB;
    b->kind = GAP_EVT_REM_NAME_COMPLETE;
    b->completion = callback;
    const WORD result = GAP_MapBtmStatus(BTM_ReadRemoteDeviceName(addr, name, kNameDone[b->index]));
    if (result != GAP_CMD_INITIATED)
        FreeBlock(b);
    return result;
}

WORD GAP_DiscoveryStart(GapCallback callback) {
    GapControlBlock* b = TakeBlock();
    if (!b)
        return GAP_NO_FREE_CB;
    b->kind = GAP_EVT_DISCOVERY_COMPLETE;
    b->completion = callback;
    const WORD result = GAP_MapBtmStatus(BTM_StartDeviceDiscovery());
    if (result != GAP_CMD_INITIATED)
        FreeBlock(b);
    return result;
}

WORD GAP_FindAddrByName(const char* name, const BtmInquiryParams* params,
                        GapFindAddrCallback callback, BYTE* addr) {
    if (!name)
        return GAP_BAD_ARGUMENT;
    if (FindName(name, addr))
        return GAP_SUCCESS;
    if (g_find.running)
        return GAP_BUSY;
    g_find = FindByName{};
    g_find.callback = callback;
    std::strncpy(g_find.name, name, sizeof g_find.name - 1);
    g_find.running = true;
    const WORD result = GAP_InquiryStart(params, nullptr, FindByNameInquiryDone);
    if (result != GAP_CMD_INITIATED)
        g_find.running = false;
    return result;
}

WORD GAP_FirstInqResults(BtmInquiryResult* result) {
    g_find.cursor = BTM_InquiryDbFirst();
    if (!g_find.cursor) {
        GAP_TRACE(4, "GAP_FirstInqResults:  No BD_ADDRs Found");
        if (result)
            std::memset(result, 0, sizeof *result);
        return GAP_NO_DATA_AVAIL;
    }
    if (result)
        *result = *g_find.cursor;
    return GAP_SUCCESS;
}

WORD GAP_NextInqResults(BtmInquiryResult* result) {
    g_find.cursor = g_find.cursor ? BTM_InquiryDbNext(g_find.cursor) : nullptr;
    if (!g_find.cursor) {
        GAP_TRACE(4, "GAP_NextInqResults:  No BD_ADDRs Found");
        if (result)
            std::memset(result, 0, sizeof *result);
        return GAP_NO_DATA_AVAIL;
    }
    if (result)
        *result = *g_find.cursor;
    return GAP_SUCCESS;
}
