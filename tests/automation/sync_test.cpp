// The synchronisation object against the connection manager: every live object hears the
// outcome and progress with the requester's address, also after the requester went away; what
// the manager refuses comes back at once; arguments that do not fit are refused.
#include "automation/sync_api.h"
#include "client_requests_fixture.h"

namespace {

using namespace automation_test;
using Sync = com::ComObject<CBTSYNCApi>;

class Synchronisation : public ClientRequests {
  protected:
    Sync* Make() {
        Sync* o = nullptr;
        EXPECT_EQ(Sync::Create(&o), S_OK);
        return o;
    }
    HRESULT Synchronize(Sync* o, const VARIANT& addr, const std::u16string& name = u"IrMC Sync") {
        const GUID guid = ServiceGuid(0x1104);
        ByteArg uuid(&guid, sizeof guid);
        Bstr n(name);
        return o->SYNC_Synchronize(addr, uuid, n);
    }
};

TEST_F(Synchronisation, EveryObjectHearsTheOutcomeWithTheRequestersAddress) {
    Up();
    Sync* requester = Make();
    Sync* other = Make();
    Sink* sink = Advise(static_cast<IBTSYNCApi*>(other), DIID__IBTSYNCApiEvents);
    ASSERT_EQ(Synchronize(requester, addrB), S_OK);
    EXPECT_EQ(Synchronize(other, addrB), static_cast<HRESULT>(0x81000001));
    requester->Release();  // leaving silences nobody
    ASSERT_TRUE(AirUntilIdle());
    auto events = sink->Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, DISPID_OnSynchronize);
    ASSERT_EQ(events[0].args.size(), 2u);
    EXPECT_EQ(events[0].args[0], ByteArray(peerB));
    EXPECT_NE(events[0].args[1].number, 0);

    CBTSYNCApi::OnProgressCB(nullptr, 1, 3, 9, 0);
    events = sink->Wait(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].id, DISPID_SyncOnProgress);
    EXPECT_EQ(events[1].args,
              (std::vector<Arg>{ByteArray(std::vector<BYTE>(6, 0)), I4(1), I4(3), I4(9), I4(0)}));
    other->Release();
    sink->Release();
}

TEST_F(Synchronisation, WhatTheManagerRefusesComesBackAtOnce) {
    Sync* o = Make();
    Sink* sink = Advise(static_cast<IBTSYNCApi*>(o), DIID__IBTSYNCApiEvents);
    const GUID guid = ServiceGuid(0x1104);
    ByteArg shortUuid(&guid, 15);
    Bstr path(u"/home/me/owner.vcf"), longPath(std::u16string(260, u'p'));
    EXPECT_EQ(o->SYNC_Abort(), static_cast<HRESULT>(0x81000163));
    EXPECT_EQ(o->SYNC_ResolveConflict(0, 3, 0x100), static_cast<HRESULT>(0x81000163));
    EXPECT_EQ(o->SYNC_Authorize0Vcf(0, 1, 0, path), static_cast<HRESULT>(0x81000163));
    EXPECT_EQ(o->SYNC_RemoveServerConnection(), static_cast<HRESULT>(0x81000162));
    EXPECT_EQ(Synchronize(o, shortAddr), E_INVALIDARG);
    EXPECT_EQ(Synchronize(o, addrB, std::u16string(100, u'n')), E_INVALIDARG);
    EXPECT_EQ(o->SYNC_CreateServerConnection(shortUuid), E_INVALIDARG);
    EXPECT_EQ(o->SYNC_Authorize0Vcf(0, 1, 0, longPath), E_INVALIDARG);
    EXPECT_TRUE(sink->Events().empty());
    o->Release();
    sink->Release();
}

}  // namespace
