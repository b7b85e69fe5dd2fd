// The responding side on the PIM library's real vdir stores: change logs, counters, whole
// stores and single objects sent; objects and deletions received, with their anchors.
#include <filesystem>

#include "responder_fixture.h"

namespace sync_test {
namespace {

namespace fs = std::filesystem;

std::string Card(const std::string& name, const std::string& uid) {
    return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + "\r\nFN:" + name + "\r\nUID:" + uid +
           "\r\nEND:VCARD\r\n";
}

class ResponderStoreTest : public ResponderTest {
  protected:
    std::string Contacts() const { return home_.path() + "/pim/contacts"; }
    // Cards another program put into the store folder.
    void Seed() {
        fs::create_directories(Contacts());
        WriteFile(Contacts() + "/ann.vcf", Card("Ann", "u-ann"));
        WriteFile(Contacts() + "/bob.vcf", Card("Bob", "u-bob"));
    }
    static std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    }
};

TEST_F(ResponderStoreTest, ChangeLogCounterAndStoreGoOutAsThePimHoldsThem) {
    Seed();
    Start(nullptr, 0x15);
    const WORD port = Connect(HTarget(Irmc()));

    // The first change log of a store: its database is new to this side, so a full
    // synchronisation is asked for.
    const std::string first = Str(Get(port, "telecom/pb/luid/0.log").body);
    EXPECT_NE(first.find("SN:"), std::string::npos) << first;
    EXPECT_NE(first.find("\r\nDID:"), std::string::npos);
    EXPECT_NE(first.find("Total-Records:2\r\n"), std::string::npos);
    EXPECT_NE(first.find("Maximum-Records:"), std::string::npos);
    EXPECT_NE(first.find("\r\n*\r\n"), std::string::npos);

    // Asked again, the log since counter 0 lists both cards.
    const std::string again = Str(Get(port, "telecom/pb/luid/0.log").body);
    EXPECT_EQ(again.find("\r\n*\r\n"), std::string::npos) << again;
    EXPECT_EQ(Count(again, "\r\nM:"), 2u) << again;

    const std::string info = Str(Get(port, "telecom/pb/info.log").body);
    EXPECT_NE(info.find("Total-Records:2\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("SAT:CC\r\n"), std::string::npos);
    const std::string counter = Str(Get(port, "telecom/pb/luid/cc.log").body);
    EXPECT_GE(std::stoul(counter), 2u);

    const std::string whole = Str(Get(port, "telecom/pb.vcf").body);
    EXPECT_EQ(Count(whole, "BEGIN:VCARD"), 2u) << whole;
    EXPECT_NE(whole.find("Ann"), std::string::npos);

    EXPECT_EQ(Get(port, "telecom/pb/luid/nosuch.vcf").code, kNotFound);
    EXPECT_EQ(Get(port, "telecom/msg/in/info.log").code, kNotImplemented);
    // Notes are offered: an empty store sends an empty body.
    const Reply notes = Get(port, "telecom/nt.vnt");
    EXPECT_EQ(notes.code, kOk);
    EXPECT_TRUE(notes.body.empty());
}

TEST_F(ResponderStoreTest, PushedCardsAndDeletionsChangeThePimAndReturnAnchors) {
    Start(nullptr, 0x15);
    const WORD port = Connect(HTarget(Irmc()));
    const std::vector<Reply> added =
        Send(port, 0x82, HName("telecom/pb/luid/.vcf") + HEndBody(Text(Card("Cy", "u-cy"))));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].code, kOk);
    const std::string luid = AppParam(added[0].appParams, 1);
    const std::string cc = AppParam(added[0].appParams, 2);
    EXPECT_NE(luid, "<none>");
    EXPECT_NE(cc, "<none>");
    EXPECT_EQ(AppParam(added[0].appParams, 3), "<none>");  // the stores keep counters only
    EXPECT_EQ(
        Str(Get(port, "telecom/pb/luid/" + luid + ".vcf").body).find("FN:Cy") != std::string::npos,
        true);

    // A push whose maximum expected counter is behind the store's is a conflict and changes
    // nothing; so is a deletion.
    const Bytes stale = HSeq(0x4C, Bytes{0x11, 2, '0', 0});
    EXPECT_EQ(Code(port, 0x82,
                   HName("telecom/pb/luid/" + luid + ".vcf") + stale +
                       HEndBody(Text(Card("Changed", "u-cy")))),
              kConflict);
    EXPECT_EQ(Code(port, 0x82, HName("telecom/pb/luid/" + luid + ".vcf") + stale), kConflict);

    // The same card pushed again without a LUID is found and replaced, not added twice.
    const std::vector<Reply> again =
        Send(port, 0x82, HName("telecom/pb/luid/.vcf") + HEndBody(Text(Card("Cy Two", "u-cy"))));
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(AppParam(again[0].appParams, 1), luid);
    EXPECT_GT(std::stoul(AppParam(again[0].appParams, 2)), std::stoul(cc));

    const std::vector<Reply> gone = Send(port, 0x82, HName("telecom/pb/luid/" + luid + ".vcf"));
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].code, kOk);
    EXPECT_EQ(AppParam(gone[0].appParams, 1), luid);
    EXPECT_EQ(Code(port, 0x82, HName("telecom/pb/luid/" + luid + ".vcf")), kNotFound);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(Contacts())) {
        files += e.path().extension() == ".vcf";
    }
    EXPECT_EQ(files, 0u);
}

}  // namespace
}  // namespace sync_test
