// SDP local records: the bytes of every request, the cuts to the request limits, and how
// refusals and driver statuses become results.
#include "btm_test_support.h"
#include "platform/sdp_uuid.h"
#include "platform/trace.h"
#include "stack/sdp/sdp_api.h"
#include "drivers/interface/sdp_records.h"
#include "win32/errors.h"

#include <functional>
#include <numeric>
#include <vector>

namespace {

using SdpRecordsTest = SharedDriverTest;

Bytes StatusReply(WORD status) {
    return RecordBuilder().u16(status).padTo(SDP_REPLY_SIZE);
}

struct AddCase {
    const char* name;
    DWORD code;
    std::function<BOOL()> call;
    Bytes expected;
};

TEST_F(SdpRecordsTest, EachAddSendsItsRecordAtFullSize) {
    std::vector<WORD> twelve(12);
    std::iota(twelve.begin(), twelve.end(), WORD{0x1100});
    SdpProtocolElem protos[12];
    for (int i = 0; i < 12; ++i)
        protos[i] = {static_cast<WORD>(0x100 + i), 1, static_cast<WORD>(i)};
    SdpAdditionProtoList lists[2] = {{2, {{0x0100, 0, 0}, {0x0003, 1, 5}, {}}}, {}};
    BYTE types[12], lengths[12];
    BYTE valueBytes[12][2];
    const BYTE* values[12];
    for (int i = 0; i < 12; ++i) {
        types[i] = SDP_DE_UINT;
        lengths[i] = 1;
        valueBytes[i][0] = static_cast<BYTE>(i + 1);
        values[i] = valueBytes[i];
    }
    auto uuidList = [&](RecordBuilder b) {
        for (int i = 0; i < 10; ++i)
            b.u16(twelve[i]);
        return b.bytes;
    };
    RecordBuilder protoBytes;
    protoBytes.u32(7).u16(10);
    for (int i = 0; i < 10; ++i)
        protoBytes.u16(0x100 + i).u16(1).u16(i);
    RecordBuilder seqBytes;
    seqBytes.u32(7).u16(0x0303).u16(10);
    for (int i = 0; i < 10; ++i)
        seqBytes.u8(SDP_DE_UINT);
    for (int i = 0; i < 10; ++i)
        seqBytes.u8(1);
    for (int i = 0; i < 10; ++i)
        seqBytes.u8(i + 1).zeros(254);
    const AddCase cases[] = {
        {"uuid sequence", IOCTL_SDP_ADD_UUID_SEQUENCE,
         [&] { return SDP_AddUuidSequence(7, 0x0005, 12, twelve.data()); },
         uuidList(RecordBuilder().u32(7).u16(0x0005).u16(10))},
        {"class list", IOCTL_SDP_ADD_CLASS_ID_LIST,
         [&] { return SDP_AddServiceClassIdList(7, 12, twelve.data()); },
         uuidList(RecordBuilder().u32(7).u16(10))},
        {"protocol list", IOCTL_SDP_ADD_PROTOCOL_LIST,
         [&] { return SDP_AddProtocolList(7, 12, protos); }, protoBytes.bytes},
        {"sequence", IOCTL_SDP_ADD_SEQUENCE,
         [&] { return SDP_AddSequence(7, 0x0303, 12, types, lengths, values); }, seqBytes.bytes},
        {"additional lists", IOCTL_SDP_ADD_ADDITION_PROTO_LISTS,
         [&] { return SDP_AddAdditionProtoLists(7, 1, lists); },
         RecordBuilder().u32(7).u16(1).u16(2).u16(0x0100).u16(0).u16(0).u16(3).u16(1).u16(5).padTo(
             206)},
        {"profile", IOCTL_SDP_ADD_PROFILE_DESC,
         [] { return SDP_AddProfileDescriptorList(7, 0x1105, 0x0100); },
         RecordBuilder().u32(7).u16(0x1105).u16(0x0100)},
        {"language", IOCTL_SDP_ADD_LANGUAGE_BASE,
         [] { return SDP_AddLanguageBaseAttrIDList(7, 0x656E, 106, 0x0100); },
         RecordBuilder().u32(7).u16(0x656E).u16(106).u16(0x0100)},
        {"delete attribute", IOCTL_SDP_DELETE_ATTRIBUTE,
         [] { return SDP_DeleteAttribute(7, 0x0100); }, RecordBuilder().u32(7).u16(0x0100)},
        {"delete record", IOCTL_SDP_DELETE_RECORD, [] { return SDP_DeleteRecord(7); },
         RecordBuilder().u32(7)},
        {"attribute", IOCTL_SDP_ADD_ATTRIBUTE,
         [] { return SDP_AddAttribute(7, 0x0100, SDP_DE_TEXT, 4, (const BYTE*)"OPP"); },
         RecordBuilder().u32(7).u16(0x0100).u8(SDP_DE_TEXT).u32(4).raw("OPP", 4)},
    };
    for (const auto& c : cases) {
        driver.ClearCalls();
        driver.Reply(c.code, StatusReply(0));
        EXPECT_TRUE(c.call()) << c.name;
        auto call = Only(c.code);
        EXPECT_EQ(call.in, c.expected) << c.name;
        EXPECT_EQ(call.outCapacity, SDP_REPLY_SIZE) << c.name;
        // A driver status or a refusal fails the call.
        driver.Reply(c.code, StatusReply(0x0004));
        EXPECT_FALSE(c.call()) << c.name;
        driver.Refuse(c.code, ERROR_GEN_FAILURE);
        EXPECT_FALSE(c.call()) << c.name;
    }
}

TEST_F(SdpRecordsTest, LongAttributeValueIsCutTo496) {
    driver.Reply(IOCTL_SDP_ADD_ATTRIBUTE, StatusReply(0));
    std::vector<BYTE> value(600, 0x41);
    EXPECT_TRUE(SDP_AddAttribute(1, 0x0100, SDP_DE_TEXT, 600, value.data()));
    auto call = Only(IOCTL_SDP_ADD_ATTRIBUTE);
    ASSERT_EQ(call.in.size(), 507u);
    EXPECT_EQ(call.in[7] | (call.in[8] << 8), 496);
}

TEST_F(SdpRecordsTest, CreateReturnsTheDriversHandle) {
    driver.Reply(IOCTL_SDP_CREATE_RECORD, RecordBuilder().u16(0).u16(0).u32(0x10005).padTo(1020));
    EXPECT_EQ(SDP_CreateRecord(), 0x10005u);
    EXPECT_EQ(Only(IOCTL_SDP_CREATE_RECORD).in, Bytes(19, 0));

    SdpUuid uuid{};
    uuid.len = 2;
    uuid.value[0] = 0x01;
    uuid.value[1] = 0x11;
    driver.ClearCalls();
    EXPECT_EQ(SDP_CreateRecordWithUuid(&uuid), 0x10005u);
    EXPECT_EQ(Only(IOCTL_SDP_CREATE_RECORD).in,
              RecordBuilder().u8(1).u16(2).u8(0x01).u8(0x11).zeros(14).bytes);

    driver.Reply(IOCTL_SDP_CREATE_RECORD, StatusReply(0));
    EXPECT_EQ(SDP_CreateRecord(), 0u);
    driver.Refuse(IOCTL_SDP_CREATE_RECORD, ERROR_GEN_FAILURE);
    EXPECT_EQ(SDP_CreateRecord(), 0u);
}

TEST_F(SdpRecordsTest, TraceLevelIsKeptEvenWhenTheDriverRefuses) {
    driver.Refuse(IOCTL_SDP_TRACE_LEVEL, ERROR_GEN_FAILURE);
    SDP_SetTraceLevel(3);
    EXPECT_EQ(g_sdpTraceLevel.load(), 3);
    EXPECT_EQ(Only(IOCTL_SDP_TRACE_LEVEL).in, Bytes{3});
    SDP_SetTraceLevel(0);
}

TEST_F(SdpRecordsTest, InitRegistersTheServersSecurity) {
    SDP_Init();
    auto call = Only(0x2A08B4);
    ASSERT_EQ(call.in.size(), 117u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(call.in.data())), "Service Discovery");
    EXPECT_EQ(call.in[105] | (call.in[106] << 8), 0);  // security flags
    EXPECT_EQ(call.in[107] | (call.in[108] << 8), 1);  // PSM
}

}  // namespace
