// The file transfer object against the connection manager: an open that fails reaches every
// object and ends the session, so later requests on its handle are refused; requests on
// handles that name no session; the engine's reports as events, the folder listing as UTF-16
// bytes.
#include "automation/ftp_api.h"
#include "automation/ftp_sink.h"
#include "client_requests_fixture.h"

namespace {

using namespace automation_test;
using Ftp = com::ComObject<CBTFTPApi>;

class FileTransfer : public ClientRequests {
  protected:
    Ftp* Make() {
        Ftp* o = nullptr;
        EXPECT_EQ(Ftp::Create(&o), S_OK);
        return o;
    }
};

TEST_F(FileTransfer, AFailedOpenReachesEveryObjectAndEndsTheSession) {
    Up();
    Ftp* opener = Make();
    Ftp* other = Make();
    Sink* openerSink = Advise(static_cast<IBTFTPApi*>(opener), DIID__IBTFTPApiEvents);
    Sink* otherSink = Advise(static_cast<IBTFTPApi*>(other), DIID__IBTFTPApiEvents);
    const GUID guid = ServiceGuid(0x1106);
    ByteArg uuid(&guid, sizeof guid);
    Bstr name(u"OBEX File Transfer");
    LONG handle = 0;
    ASSERT_EQ(opener->FTP_ClientOpen(addrB, uuid, name, &handle), S_OK);
    EXPECT_NE(handle >> 16, 0);
    EXPECT_LT(handle & 0xFFFF, 5);
    LONG refused = -1;
    EXPECT_EQ(other->FTP_ClientOpen(addrB, uuid, name, &refused), static_cast<HRESULT>(0x81000001));
    EXPECT_EQ(refused, 0);
    opener->Release();  // the session reports to the objects that remain
    ASSERT_TRUE(AirUntilIdle());
    auto events = otherSink->Wait(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, DISPID_FtpOnOpen);
    ASSERT_EQ(events[0].args.size(), 2u);
    EXPECT_EQ(events[0].args[0], I4(handle));
    EXPECT_NE(events[0].args[1].number, 0);
    EXPECT_TRUE(openerSink->Events().empty());

    Bstr file(u"/tmp/file.txt");
    EXPECT_EQ(other->FTP_PutFile(handle, file), static_cast<HRESULT>(0x81000114));
    EXPECT_EQ(other->FTP_FolderListing(handle), static_cast<HRESULT>(0x81000114));
    EXPECT_EQ(other->FTP_Abort(handle), static_cast<HRESULT>(0x81000114));
    // A handle whose slot part names no slot, and a close of a session never opened.
    EXPECT_EQ(other->FTP_Root(handle | 0xFFFF), static_cast<HRESULT>(0x81000114));
    EXPECT_EQ(other->FTP_ClientClose(0x00070003), S_OK);
    other->Release();
    openerSink->Release();
    otherSink->Release();
}

TEST_F(FileTransfer, ArgumentsThatDoNotFitAreRefused) {
    Ftp* o = Make();
    const GUID guid = ServiceGuid(0x1106);
    ByteArg uuid(&guid, sizeof guid);
    Bstr name(u"OBEX File Transfer"), longName(std::u16string(100, u'n'));
    Bstr longPath(std::u16string(260, u'p'));
    LONG handle = -1;
    EXPECT_EQ(o->FTP_ClientOpen(shortAddr, uuid, name, &handle), E_INVALIDARG);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(o->FTP_ClientOpen(addrB, uuid, longName, &handle), E_INVALIDARG);
    EXPECT_EQ(o->FTP_ClientOpen(addrB, uuid, name, nullptr), E_POINTER);
    EXPECT_EQ(o->FTP_PutFile(0x00010000, longPath), E_INVALIDARG);
    EXPECT_EQ(o->FTP_GetFile(0x00010000, longPath, longPath), E_INVALIDARG);
    o->Release();
}

TEST_F(FileTransfer, EngineReportsBecomeEvents) {
    Ftp* o = Make();
    Sink* sink = Advise(static_cast<IBTFTPApi*>(o), DIID__IBTFTPApiEvents);
    IFTPSink* engine = FtpEventSink();
    const std::u16string listing(100, u'\u00e9');  // 100 characters, each 0xE9 0x00
    engine->OnFolderListing(0x10002, listing.c_str(), nullptr, 1, 0);
    engine->OnFolderListing(0x10002, listing.c_str(), nullptr, 1, 0x81000108);
    engine->OnChangeFolder(0x10002, 2, nullptr, nullptr, 1, 0);
    engine->OnProgress(0x10002, 1, u"a.txt", 10, 10, 1, 0);
    engine->OnAbort(0x10002, nullptr, 1, 0);
    auto events = sink->Wait(5);
    ASSERT_EQ(events.size(), 5u);
    std::vector<BYTE> bytes;
    for (int i = 0; i < 100; ++i)
        bytes.insert(bytes.end(), {0xE9, 0x00});
    EXPECT_EQ(events[0].id, DISPID_FtpOnFolderListing);
    EXPECT_EQ(events[0].args, (std::vector<Arg>{I4(0x10002), ByteArray(bytes), I4(100), I4(0)}));
    EXPECT_EQ(events[1].args, (std::vector<Arg>{I4(0x10002), ByteArray({}), I4(0),
                                                I4(static_cast<LONG>(0x81000108))}));
    EXPECT_EQ(events[2].id, DISPID_FtpOnChangeFolder);
    EXPECT_EQ(events[2].args, (std::vector<Arg>{I4(0x10002), I4(2), Text(u""), I4(0)}));
    EXPECT_EQ(events[3].id, DISPID_FtpOnProgress);
    EXPECT_EQ(events[3].args[1].vt, VT_I2);
    EXPECT_EQ(events[3].args[1].number, 1);
    EXPECT_EQ(events[4].id, DISPID_FtpOnAbort);
    EXPECT_EQ(events[4].args, (std::vector<Arg>{I4(0x10002), I4(0)}));
    o->Release();
    sink->Release();
}

}  // namespace
