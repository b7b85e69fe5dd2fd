// The object push object against the connection manager: every live object hears the outcome
// of a request with the requester's handle and address, also once the requester is gone; what
// the manager refuses comes back at once, without events; arguments that do not fit are
// refused before they reach it; the result callback's transactions and their events.
#include "automation/opp_api.h"
#include "client_requests_fixture.h"

namespace {

using namespace automation_test;
using Opp = com::ComObject<CBTOPPApi>;

class ObjectPush : public ClientRequests {
  protected:
    Opp* Make() {
        Opp* o = nullptr;
        EXPECT_EQ(Opp::Create(&o), S_OK);
        return o;
    }
    HRESULT Push(Opp* o, LONG* handle, const std::u16string& name = u"OBEX Object Push",
                 const std::u16string& path = u"/tmp/card.vcf") {
        const GUID guid = ServiceGuid(0x1105);
        ByteArg uuid(&guid, sizeof guid);
        Bstr n(name), p(path);
        return o->OPP_Push(addrB, uuid, n, p, handle);
    }
};

TEST_F(ObjectPush, EveryObjectHearsTheOutcomeWithTheRequestersHandleAndAddress) {
    Up();
    Opp* pusher = Make();
    Opp* other = Make();
    Opp* leaving = Make();
    Sink* pusherSink = Advise(static_cast<IBTOPPApi*>(pusher), DIID__IBTOPPApiEvents);
    Sink* otherSink = Advise(static_cast<IBTOPPApi*>(other), DIID__IBTOPPApiEvents);

    LONG handle = -1;
    ASSERT_EQ(Push(pusher, &handle), S_OK);
    EXPECT_EQ(handle, 1);
    // One operation at a time: the other object is refused at once with its own handle.
    LONG otherHandle = -1;
    EXPECT_EQ(Push(other, &otherHandle), static_cast<HRESULT>(0x81000001));
    EXPECT_EQ(otherHandle, 0);
    // An object that goes away meanwhile silences nobody.
    leaving->Release();
    ASSERT_TRUE(AirUntilIdle());

    for (Sink* sink : {pusherSink, otherSink}) {
        auto events = sink->Wait(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].id, DISPID_OnPush);
        ASSERT_EQ(events[0].args.size(), 5u);
        EXPECT_EQ(events[0].args[0], I4(1));
        EXPECT_EQ(events[0].args[1], ByteArray(peerB));
        EXPECT_EQ(events[0].args[2], I4(1));
        EXPECT_EQ(events[0].args[3], Text(u""));
        EXPECT_NE(events[0].args[4].number, 0);
    }
    // Once nothing runs, the abort has nothing to end.
    EXPECT_EQ(other->OPP_Abort(0), static_cast<HRESULT>(0x81000131));
    pusher->Release();
    other->Release();
    pusherSink->Release();
    otherSink->Release();
}

TEST_F(ObjectPush, ARequesterThatLeavesBeforeTheOutcomeStillHasItHeard) {
    Up();
    Opp* pusher = Make();
    Opp* watcher = Make();
    Sink* sink = Advise(static_cast<IBTOPPApi*>(watcher), DIID__IBTOPPApiEvents);
    LONG handle = 0;
    ASSERT_EQ(Push(pusher, &handle), S_OK);
    pusher->Release();
    ASSERT_TRUE(AirUntilIdle());
    auto events = sink->Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args[1], ByteArray(peerB));
    watcher->Release();
    sink->Release();
}

TEST_F(ObjectPush, AbortCancelsThePendingRequestAndNothingIsHeard) {
    Up();
    Opp* pusher = Make();
    Sink* sink = Advise(static_cast<IBTOPPApi*>(pusher), DIID__IBTOPPApiEvents);
    LONG handle = 0;
    ASSERT_EQ(Push(pusher, &handle), S_OK);
    EXPECT_EQ(pusher->OPP_Abort(12345), S_OK);
    ASSERT_TRUE(AirUntilIdle());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(sink->Events().empty());
    pusher->Release();
    sink->Release();
}

TEST_F(ObjectPush, ArgumentsThatDoNotFitAreRefusedBeforeTheManager) {
    Opp* o = Make();
    const GUID guid = ServiceGuid(0x1105);
    ByteArg uuid(&guid, sizeof guid), shortUuid(&guid, 15);
    Bstr name(u"OBEX Object Push"), path(u"/tmp/card.vcf"), folder(u"/tmp");
    Bstr longName(std::u16string(100, u'n')), longPath(std::u16string(260, u'p'));
    LONG handle = -1;
    EXPECT_EQ(o->OPP_Push(shortAddr, uuid, name, path, &handle), E_INVALIDARG);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(o->OPP_Push(addrB, shortUuid, name, path, &handle), E_INVALIDARG);
    EXPECT_EQ(o->OPP_Push(addrB, uuid, longName, path, &handle), E_INVALIDARG);
    EXPECT_EQ(o->OPP_Push(addrB, uuid, name, longPath, &handle), E_INVALIDARG);
    EXPECT_EQ(o->OPP_Pull(addrB, uuid, name, longPath, &handle, 0), E_INVALIDARG);
    EXPECT_EQ(o->OPP_Exchange(addrB, uuid, name, path, longPath, &handle), E_INVALIDARG);
    EXPECT_EQ(o->OPP_Push(addrB, uuid, name, path, nullptr), E_POINTER);
    EXPECT_EQ(o->OPP_CreateServerConnection(shortUuid), E_INVALIDARG);
    {
        CBtComIfLock lock;
        EXPECT_FALSE(g_pendingRequest.busy);
    }
    EXPECT_EQ(o->OPP_RemoveServerConnection(), static_cast<HRESULT>(0x81000122));
    o->Release();
}

TEST_F(ObjectPush, EachTransactionRaisesItsEvent) {
    Opp* o = Make();
    Sink* sink = Advise(static_cast<IBTOPPApi*>(o), DIID__IBTOPPApiEvents);
    const std::u16string file = u"card.vcf";
    struct Case {
        DWORD transaction;
        DISPID raised;  // 0: none
    };
    const Case cases[] = {{1, DISPID_OnPush},     {2, DISPID_OnPull},     {3, DISPID_OnExchange},
                          {4, DISPID_OnExchange}, {5, DISPID_OppOnAbort}, {6, 0}};
    size_t expected = 0;
    for (const Case& c : cases) {
        DWORD value = 0;
        CBTOPPApi::ResultCB(
            nullptr, nullptr, nullptr, nullptr, nullptr, c.transaction, 7,
            c.transaction == 4 ? const_cast<char16_t*>(file.c_str()) : static_cast<void*>(&value));
        if (c.raised)
            ++expected;
        auto events = sink->Events();
        ASSERT_EQ(events.size(), expected) << c.transaction;
        if (!c.raised)
            continue;
        EXPECT_EQ(events.back().id, c.raised);
        if (c.raised == DISPID_OppOnAbort) {
            EXPECT_EQ(events.back().args, (std::vector<Arg>{I4(1), I4(0)}));
        } else {
            EXPECT_EQ(events.back().args[2], I4(static_cast<LONG>(c.transaction)));
            EXPECT_EQ(events.back().args[3], Text(c.transaction == 4 ? file : u""));
            EXPECT_EQ(events.back().args[4], I4(7));
        }
    }
    CBTOPPApi::ProgressCB(nullptr, 2, u"card.vcf", 10, 10, 0);
    auto events = sink->Events();
    ASSERT_EQ(events.back().id, DISPID_OppOnProgress);
    EXPECT_EQ(events.back().args, (std::vector<Arg>{I4(1), ByteArray(std::vector<BYTE>(6, 0)),
                                                    I4(2), Text(file), I4(10), I4(10), I4(0)}));
    o->Release();
    sink->Release();
}

}  // namespace
