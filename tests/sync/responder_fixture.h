// The responding side over the OBEX engine, with the test as the peer that connects to it: the
// fixture starts the side on a fresh work folder and home, and speaks OBEX packets to it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "stack/obex/engine_fixture.h"
#include "support/temp_home.h"
#include "sync/sync_responder.h"
#include "sync_files.h"

namespace sync_test {

using namespace obex_engine_test;

constexpr BYTE kOk = 0xA0, kContinue = 0x90, kBadRequest = 0xC0, kForbidden = 0xC3,
               kNotFound = 0xC4, kConflict = 0xC9, kNotAllowed = 0xC5, kNotImplemented = 0xD1,
               kUnavailable = 0xD3;

inline Bytes Irmc() {
    return Text("IRMC-SYNC");
}

struct AppLog {
    BOOL acceptSession = TRUE;
    std::vector<BYTE> commands;
    std::vector<BYTE> ownerRequests;
    int opened = 0;
    int closed = 0;
};
inline AppLog* g_app = nullptr;

inline BOOL SessionOpen(const BYTE*, WORD) {
    ++g_app->opened;
    return g_app->acceptSession;
}
inline void SessionClose(DWORD) {
    ++g_app->closed;
}
inline void Command(BYTE types) {
    g_app->commands.push_back(types);
}
inline DWORD OwnerCard(BYTE request, DWORD) {
    g_app->ownerRequests.push_back(request);
    return 0;
}

struct Reply {
    BYTE code = 0;
    Bytes body;       // Body or End of Body
    Bytes appParams;  // Application Parameters: tag, length, value...
};

// The value of one Application Parameters tag, as text without its terminator.
inline std::string AppParam(const Bytes& params, BYTE tag) {
    for (size_t at = 0; at + 2 <= params.size(); at += 2 + params[at + 1]) {
        if (params[at] == tag && at + 2 + params[at + 1] <= params.size()) {
            std::string value(params.begin() + at + 2, params.begin() + at + 2 + params[at + 1]);
            return value.substr(0, value.find('\0'));
        }
    }
    return "<none>";
}

class ResponderTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_app = &app_;
    }
    void Start(SyncOwnerCardCallback owner = nullptr, BYTE types = 0x05) {
        ASSERT_EQ(SYNC_StartClient(20, 9, work_.WidePath().c_str(), work_.WidePath().c_str(), types,
                                   SessionOpen, SessionClose, Command, owner),
                  0u);
        Settle();
        ASSERT_EQ(sync_ClientState(), 1);  // WAIT
    }
    void TearDown() override {
        SYNC_StopClient();
        Settle();
        EXPECT_EQ(sync_ClientState(), 0);
        ExpectPoolsBack();
        g_app = nullptr;
        EngineTest::TearDown();
    }
    WORD Listening() {
        WORD last = 0;
        for (auto& [h, p] : ports_.ports) {
            if (p.open && p.is_server) {
                last = h;
            }
        }
        return last;
    }
    // One request; a session that connected with a Target names itself by its Connection ID.
    std::vector<Reply> Send(WORD port, BYTE opcode, const Bytes& rest) {
        const bool connect = (opcode & 0x7F) == 0;
        const auto id = connIds_.find(port);
        Feed(port, Packet(opcode,
                          !connect && id != connIds_.end() && opcode != 0x85
                              ? HConnId(id->second) + rest
                              : (opcode == 0x85 && id != connIds_.end()
                                     ? Bytes(rest.begin(), rest.begin() + 2) + HConnId(id->second) +
                                           Bytes(rest.begin() + 2, rest.end())
                                     : rest)));
        Settle();
        return Replies(port, connect);
    }
    std::vector<Reply> Replies(WORD port, bool connect = false) {
        std::vector<Reply> replies;
        for (const Bytes& p : SplitPackets(TakeTx(port))) {
            Reply r{p.at(0), {}, {}};
            const size_t skip = connect ? 7 : 3;
            if (!FindHeader(p, skip, 0x48, &r.body)) {
                FindHeader(p, skip, 0x49, &r.body);
            }
            FindHeader(p, skip, 0x4C, &r.appParams);
            Bytes id;
            if (connect && r.code == kOk && FindHeader(p, skip, 0xCB, &id) && id.size() == 4) {
                connIds_[port] = (DWORD{id[0]} << 24) | (id[1] << 16) | (id[2] << 8) | id[3];
            }
            replies.push_back(r);
        }
        return replies;
    }
    BYTE Code(WORD port, BYTE opcode, const Bytes& rest) {
        const std::vector<Reply> r = Send(port, opcode, rest);
        return r.size() == 1 ? r[0].code : 0;
    }
    // A GET answered in as many packets as it takes; the code of the last and the whole body.
    Reply Get(WORD port, const std::string& name) {
        Reply whole;
        std::vector<Reply> r = Send(port, 0x83, HName(name));
        while (r.size() == 1 && r[0].code == kContinue) {
            whole.body.insert(whole.body.end(), r[0].body.begin(), r[0].body.end());
            r = Send(port, 0x83, {});
        }
        if (r.size() == 1) {
            whole.code = r[0].code;
            whole.body.insert(whole.body.end(), r[0].body.begin(), r[0].body.end());
        }
        return whole;
    }
    WORD Connect(const Bytes& headers, BYTE expected = kOk) {
        const WORD port = Listening();
        EXPECT_EQ(Code(port, 0x80, ConnectFields(0x2000) + headers), expected);
        return port;
    }

    std::map<WORD, DWORD> connIds_;
    TempHome home_;
    WorkFolder work_;
    AppLog app_;
};

}  // namespace sync_test
