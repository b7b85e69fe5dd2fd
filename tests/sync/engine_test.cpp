// The state-table dispatcher and the status translation both sides use.
#include <gtest/gtest.h>

#include <vector>

#include "sync/sync_engine.h"
#include "sync/sync_status.h"

namespace {

std::vector<SyncEventValue> g_seen;
WORD Stay(SyncEventValue v) {
    g_seen.push_back(v);
    return SYNC_STATE_STAY;
}
WORD ToTwo(SyncEventValue v) {
    g_seen.push_back(v);
    return 2;
}

// Three states: INIT moves to 1 by default on event 0 and by its handler to 2 on event 1;
// event 2 has a default but no handler; row 1 keeps the state whatever happens.
const SyncStateRow kTable[] = {
    {{Stay, 1}, {ToTwo, 1}, {nullptr, 2}},
    {{Stay, SYNC_STATE_STAY}},
    {},
};

struct TableSide {
    WORD state = 0;
    SyncSide side{0x3400, kTable, 3, sync_ClientEventName, sync_ClientStateName, kTable, &state};
};

TEST(SyncDispatch, HandlerResultThenEntryDefaultDecideTheNextState) {
    g_seen.clear();
    TableSide t;
    sync_Dispatch(t.side, 0x3402, 9);  // no handler: the default 2 is not applied
    EXPECT_EQ(t.state, 0);
    sync_Dispatch(t.side, 0x3409, 9);  // beyond the ninth event of the class
    sync_Dispatch(t.side, 0x3100, 9);  // another class
    EXPECT_TRUE(g_seen.empty());
    sync_Dispatch(t.side, 0x3400, 5);  // handler stays, default 1
    EXPECT_EQ(t.state, 1);
    EXPECT_EQ(sync_CurrentState(t.side), 1);
    sync_Dispatch(t.side, 0x3400, 6);  // handler and default both stay
    EXPECT_EQ(t.state, 1);
    t.side.current = kTable;
    sync_Dispatch(t.side, 0x3401, 7);  // the handler's own state wins over the default
    EXPECT_EQ(t.state, 2);
    EXPECT_EQ(g_seen, (std::vector<SyncEventValue>{5, 6, 7}));
}

TEST(SyncDispatch, UnknownCodesHaveTheirOwnNames) {
    EXPECT_STREQ(sync_ServerEventName(0x3108), "SYNC_SRVR_EVENT_RESOLVE_CONFLICT");
    EXPECT_STREQ(sync_ServerEventName(0x3109), "UNKNOWN SYNC EVENT! (0x3109)");
    EXPECT_STREQ(sync_ClientEventName(0x3407), "SYNC_CLNT_EVENT_STOPPED");
    EXPECT_STREQ(sync_ClientEventName(0x3100), "UNKNOWN SYNC CLIENT EVENT! (0x3100)");
    EXPECT_STREQ(sync_ClientStateName(5), "UNKNOWN SYNC STATE! (0x5)");
}

TEST(SyncStatusTranslation, EveryStatusHasItsResultAndOthersGive49) {
    const std::pair<DWORD, BtResult> cases[] = {
        {0, 0},           {1, 0x81000173},  {2, 49},          {3, 0x81000164},  {4, 0x81000165},
        {5, 0x81000166},  {6, 0x81000167},  {7, 0x81000168},  {8, 0x81000169},  {9, 0x8100016A},
        {10, 0x8100016B}, {11, 0x81000170}, {12, 0x81000172}, {13, 0x81000171}, {14, 0x81000138},
        {15, 0x8100012D}, {16, 49},         {0xFFFFFFFF, 49},
    };
    for (auto [status, result] : cases) {
        EXPECT_EQ(sync_TranslateError(status), result) << status;
    }
}

}  // namespace
