// The image push server over the OBEX engine and a fake port layer: the test is the initiator,
// packet by packet. Images land in the instance's imaging inbox; the print flavour asks the
// service whether an image can be printed and hands it over once stored.
#include "printing/bip_server.h"
#include "stack/obex/engine_fixture.h"
#include "support/temp_home.h"
#include "win32/home.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using obex_engine_test::Bytes;
using obex_engine_test::ConnectFields;
using obex_engine_test::FindHeader;
using obex_engine_test::HBody;
using obex_engine_test::HConnId;
using obex_engine_test::HEndBody;
using obex_engine_test::HSeq;
using obex_engine_test::HTarget;
using obex_engine_test::Packet;
using obex_engine_test::SplitPackets;
using obex_engine_test::Text;
using obex_engine_test::operator+;

const Bytes kImagePush = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                          0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
const Bytes kJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3};
constexpr BYTE kOk = 0xA0, kContinue = 0x90, kForbidden = 0xC3, kPrecondition = 0xCC,
               kUnavailable = 0xD3, kNotImplemented = 0xD1, kTooLarge = 0xCD;

Bytes Name(const std::u16string& name) {
    Bytes units;
    for (char16_t c : name) {
        units.push_back(static_cast<BYTE>(c >> 8));
        units.push_back(static_cast<BYTE>(c));
    }
    units.insert(units.end(), {0, 0});
    return HSeq(0x01, units);
}
Bytes Type(const std::string& type, bool withZero) {
    Bytes t(type.begin(), type.end());
    if (withZero)
        t.push_back(0);
    return HSeq(0x42, t);
}
Bytes Descriptor() { return HSeq(0x71, Text("<image-descriptor version=\"1.0\" />")); }
Bytes Length(DWORD n) {
    return {0xC3, static_cast<BYTE>(n >> 24), static_cast<BYTE>(n >> 16), static_cast<BYTE>(n >> 8),
            static_cast<BYTE>(n)};
}
// The first packet of an image push: type, name, descriptor.
Bytes ImageHead(const std::u16string& name) {
    return Type("x-bt/img-img", true) + Name(name) + Descriptor();
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Printed {
    std::vector<std::string> asked, printed;
};
Printed* g_printed = nullptr;

const BipServiceHooks kHooks = {
    nullptr,
    nullptr,
    [](const char* name) -> BOOL {
        g_printed->asked.push_back(name);
        return std::string(name).ends_with(".jpg");
    },
    [](const char* path, const char*) -> BOOL {
        g_printed->printed.push_back(path);
        return TRUE;
    },
};

class BipServerTest : public obex_engine_test::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_printed = &printed_;
        BipServer_SetServiceHooks(&kHooks);
        inbox_ = fs::path(MorvaneHomeDir()) / "imaging";
    }
    void TearDown() override {
        for (BOOL print : {FALSE, TRUE})
            if (handles_[print])
                BIP_ServerClose(handles_[print], print);
        Settle();
        ExpectPoolsBack();
        BipServer_SetServiceHooks(nullptr);
        g_printed = nullptr;
        EngineTest::TearDown();
    }
    void Register(BOOL print) {
        DWORD result = 1;
        BipServerRegister(nullptr, print ? 12 : 11, 1, nullptr, &handles_[print], &result, print);
        Settle();
        ASSERT_EQ(result, 0u);
        ASSERT_NE(handles_[print], 0u);
    }
    // The listening port of the channel.
    WORD Listening(BYTE scn) {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports)
            if (p.open && p.is_server && p.scn == scn)
                last = h;
        return last;
    }
    // One request on the port, with the session's connection id once it has one.
    std::vector<Bytes> Send(WORD port, BYTE opcode, const Bytes& rest) {
        const auto id = connIds_.find(port);
        // The connection id follows a SETPATH's flags and constants.
        const size_t fixed = opcode == 0x85 ? std::min<size_t>(2, rest.size()) : 0;
        const Bytes connId = id != connIds_.end() ? HConnId(id->second) : Bytes{};
        Feed(port, Packet(opcode, Bytes(rest.begin(), rest.begin() + fixed) + connId +
                                      Bytes(rest.begin() + fixed, rest.end())));
        std::vector<Bytes> answers = SplitPackets(TakeTx(port));
        Bytes value;
        if (opcode == 0x80 && answers.size() == 1 && FindHeader(answers[0], 7, 0xCB, &value) &&
            value.size() == 4)
            connIds_[port] = (DWORD{value[0]} << 24) | (value[1] << 16) | (value[2] << 8) | value[3];
        return answers;
    }
    BYTE Code(WORD port, BYTE opcode, const Bytes& rest) {
        const auto answers = Send(port, opcode, rest);
        return answers.empty() ? 0 : answers[0].at(0);
    }
    WORD Connected(BYTE scn, WORD mtu = 0x2000) {
        const WORD port = Listening(scn);
        EXPECT_EQ(Code(port, 0x80, ConnectFields(mtu) + HTarget(kImagePush)), kOk);
        return port;
    }

    TempHome home_;
    Printed printed_;
    std::map<WORD, DWORD> connIds_;
    DWORD handles_[2] = {};
    fs::path inbox_;
};

TEST_F(BipServerTest, ConnectNeedsTheImagePushTargetAndOneSessionAtATime) {
    Bytes other = kImagePush;
    other[15] ^= 1;
    for (const Bytes& refused : {ConnectFields(0x2000), ConnectFields(0x2000) + HTarget(other)}) {
        Register(FALSE);
        EXPECT_EQ(Code(Listening(11), 0x80, refused), kForbidden);
        BIP_ServerClose(std::exchange(handles_[FALSE], 0u), FALSE);
        Settle();
    }
    Register(FALSE);
    const WORD port = Listening(11);
    const auto answer = Send(port, 0x80, ConnectFields(0x2000) + HTarget(kImagePush));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].at(0), kOk);
    Bytes who;
    EXPECT_TRUE(FindHeader(answer[0], 7, 0x4A, &who));
    EXPECT_EQ(who, kImagePush);
    EXPECT_EQ(BipServerState(FALSE), kBipOpen);
    const WORD second = Listening(11);
    ASSERT_NE(second, port);
    EXPECT_EQ(Code(second, 0x80, ConnectFields(0x2000) + HTarget(kImagePush)), kUnavailable);
    // Setpath and delete (a PUT without body) are forbidden.
    EXPECT_EQ(Code(port, 0x85, {0x02, 0x00}), kForbidden);
    EXPECT_EQ(Code(port, 0x82, Name(u"x.jpg")), kForbidden);
    EXPECT_EQ(BipServerState(FALSE), kBipOpen);
}

TEST_F(BipServerTest, TheCapabilitiesObjectComesWholeInPacketsOfThePeersSizeInEachFlavour) {
    Register(FALSE);
    Register(TRUE);
    const std::string caps(kBipImagingCapabilities, kBipImagingCapabilitiesSize);
    ASSERT_EQ(caps.size(), 356u);
    for (BOOL print : {FALSE, TRUE}) {
        for (WORD mtu : {300, 400}) {
            const WORD port = Connected(print ? 12 : 11, mtu);
            std::string got;
            BYTE code = kContinue;
            for (int i = 0; i < 4 && code == kContinue; ++i) {
                const auto answer =
                    Send(port, 0x83, i == 0 ? Type("x-bt/img-capabilities", true) : Bytes{});
                ASSERT_EQ(answer.size(), 1u);
                EXPECT_LE(answer[0].size(), mtu);
                code = answer[0].at(0);
                Bytes body;
                ASSERT_TRUE(FindHeader(answer[0], 3, code == kOk ? 0x49 : 0x48, &body));
                got.append(body.begin(), body.end());
            }
            EXPECT_EQ(code, kOk);
            EXPECT_EQ(got, caps) << "mtu " << mtu;
            EXPECT_EQ(Code(port, 0x83, Type("x-bt/folder-listing", true)), kPrecondition);
            EXPECT_EQ(Code(port, 0x81, {}), kOk);
        }
    }
}

TEST_F(BipServerTest, PushedImagesAreStoredUnderNumberedNamesAndAnsweredWithTheHandle) {
    Register(FALSE);
    fs::create_directories(inbox_);
    std::ofstream(inbox_ / "photo.jpg") << "older";
    const WORD port = Connected(11);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Code(port, 0x02, ImageHead(u"photo.jpg") + HBody(Bytes(kJpeg.begin(), kJpeg.begin() + 6))),
                  kContinue);
        const auto done = Send(port, 0x82, HEndBody(Bytes(kJpeg.begin() + 6, kJpeg.end())));
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].at(0), kOk);
        Bytes handle;
        ASSERT_TRUE(FindHeader(done[0], 3, 0x30, &handle));
        EXPECT_EQ(handle, Bytes({0, '1', 0, '0', 0, '0', 0, '0', 0, '0', 0, '0', 0, '1', 0, 0}));
    }
    EXPECT_EQ(ReadFile(inbox_ / "photo.jpg"), "older");
    for (const char* stored : {"photo_2.jpg", "photo_3.jpg", "photo_4.jpg"})
        EXPECT_EQ(ReadFile(inbox_ / stored), std::string(kJpeg.begin(), kJpeg.end())) << stored;
    // A last packet without data ends the image as it stands.
    EXPECT_EQ(Code(port, 0x02, ImageHead(u"two.png") + HBody(Text("png"))), kContinue);
    EXPECT_EQ(Code(port, 0x82, {}), kOk);
    EXPECT_EQ(ReadFile(inbox_ / "two.png"), "png");
}

TEST_F(BipServerTest, HostileNamesTypesAndSizesAreRefusedOrReducedBeforeAnythingIsWritten) {
    Register(FALSE);
    const WORD port = Connected(11);
    const Bytes body = HEndBody(kJpeg);
    struct Case {
        const char* what;
        Bytes request;
        BYTE answer;
    } cases[] = {
        {"no descriptor", Type("x-bt/img-img", false) + Name(u"a.jpg") + body, kPrecondition},
        {"two user headers",
         ImageHead(u"a.jpg") + HSeq(0x72, Text("x")) + body, kPrecondition},
        {"wrong type", Type("x-bt/img-thm", false) + Name(u"a.jpg") + Descriptor() + body,
         kPrecondition},
        {"no name", Type("x-bt/img-img", false) + Descriptor() + body, kPrecondition},
        {"not an image type", ImageHead(u"run.sh") + body, kPrecondition},
        {"only a path", ImageHead(u"../..") + body, kPrecondition},
        {"too large", ImageHead(u"big.jpg") + Length(kBipMaxImageSize + 1) + body, kTooLarge},
        {"path in front", ImageHead(u"../../outside.jpg") + body, kOk},
        {"Windows path in front", ImageHead(u"C:\\temp\\other.jpg") + body, kOk},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Code(port, 0x82, c.request), c.answer) << c.what;
    // Names are reduced to their last part, inside the inbox.
    EXPECT_TRUE(fs::exists(inbox_ / "outside.jpg"));
    EXPECT_TRUE(fs::exists(inbox_ / "other.jpg"));
    EXPECT_FALSE(fs::exists(inbox_.parent_path() / "outside.jpg"));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inbox_))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.jpg", "outside.jpg"}));
}

TEST_F(BipServerTest, AnAbortedOrCutOffImageLeavesNoFileAndACompletedOneStays) {
    Register(FALSE);
    WORD port = Connected(11);
    EXPECT_EQ(Code(port, 0x02, ImageHead(u"cut.jpg") + HBody(kJpeg)), kContinue);
    EXPECT_EQ(Code(port, 0xFF, {}), kOk);
    EXPECT_EQ(BipServerState(FALSE), kBipOpen);
    EXPECT_EQ(Code(port, 0x82, ImageHead(u"kept.jpg") + HEndBody(kJpeg)), kOk);
    EXPECT_EQ(Code(port, 0x02, ImageHead(u"lost.jpg") + HBody(kJpeg)), kContinue);
    EXPECT_EQ(Code(port, 0x81, {}), kOk);  // disconnect
    EXPECT_EQ(BipServerState(FALSE), kBipClosed);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inbox_))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kept.jpg"});
}

TEST_F(BipServerTest, ThePrintFlavourRefusesWhatCannotBePrintedAndPrintsEachStoredImage) {
    Register(TRUE);
    const WORD port = Connected(12);
    EXPECT_EQ(Code(port, 0x82, ImageHead(u"picture.gif") + HEndBody(Text("GIF89a"))),
              kNotImplemented);
    EXPECT_EQ(Code(port, 0x82, ImageHead(u"photo.jpg") + HEndBody(kJpeg)), kOk);
    EXPECT_EQ(printed_.asked, (std::vector<std::string>{"picture.gif", "photo.jpg"}));
    ASSERT_EQ(printed_.printed.size(), 1u);
    const fs::path printedPath(printed_.printed[0]);
    EXPECT_EQ(printedPath.filename(), "photo.jpg");
    EXPECT_EQ(ReadFile(printedPath), std::string(kJpeg.begin(), kJpeg.end()));
    EXPECT_FALSE(fs::exists(printedPath.parent_path() / "picture.gif"));
}

}  // namespace
