// A scripted phone for the initiating side's tests: an IrMC sync service with an in-memory
// phonebook, its change log and counter, answering the OBEX packets the initiator sends.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "stack/obex/engine_fixture.h"

namespace sync_test {

using obex_engine_test::Bytes;
using obex_engine_test::operator+;

class Phone {
  public:
    std::string serial = "PHONE-1";
    std::string databaseId = "db-1";
    DWORD counter = 0;
    std::map<std::string, std::string> cards;                   // LUID -> vCard
    std::vector<std::tuple<char, DWORD, std::string>> changes;  // kind, counter, LUID
    bool logReachesBack = true;
    BYTE connectAnswer = 0xA0;
    bool silent = false;                // answers nothing after the CONNECT
    std::vector<std::string> requests;  // "GET name" / "PUT name" / "DELETE name"

    void Edit(const std::string& luid, const std::string& card) {
        cards[luid] = card;
        changes.emplace_back('M', ++counter, luid);
    }
    void Remove(const std::string& luid, char kind = 'D') {
        cards.erase(luid);
        changes.emplace_back(kind, ++counter, luid);
    }

    // The answers to the packets in `stream` (a PUT's packets are gathered to its final one).
    Bytes Answer(const Bytes& stream) {
        Bytes out;
        for (const Bytes& p : obex_engine_test::SplitPackets(stream)) {
            const Bytes a = AnswerOne(p);
            out.insert(out.end(), a.begin(), a.end());
        }
        return out;
    }

  private:
    struct Request {
        std::string name;
        Bytes body;
        bool hasBody = false;
    };

    static std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

    // Headers of a packet after `skip` fixed bytes.
    static void Read(const Bytes& p, size_t skip, Request* r) {
        size_t at = skip;
        while (at < p.size()) {
            const BYTE hi = p[at];
            size_t len = (hi & 0xC0) == 0x80 ? 2 : (hi & 0xC0) == 0xC0 ? 5 : 0;
            if (len == 0) {
                if (at + 3 > p.size()) {
                    return;
                }
                len = (p[at + 1] << 8) | p[at + 2];
                if (len < 3 || at + len > p.size()) {
                    return;
                }
            }
            if (hi == 0x01) {
                std::string name;
                for (size_t i = at + 3; i + 1 < at + len; i += 2) {
                    if (p[i] == 0 && p[i + 1] == 0) {
                        break;
                    }
                    name += static_cast<char>(p[i + 1]);
                }
                r->name = name;
            } else if (hi == 0x48 || hi == 0x49) {
                r->hasBody = true;
                r->body.insert(r->body.end(), p.begin() + at + 3, p.begin() + at + len);
            }
            at += len;
        }
    }

    static Bytes Reply(BYTE code, const Bytes& headers = {}) {
        return obex_engine_test::Packet(code, headers);
    }
    static Bytes Body(const std::string& text) {
        return obex_engine_test::HEndBody(Bytes(text.begin(), text.end()));
    }
    Bytes Anchor(const std::string& luid) {
        Bytes params{1, static_cast<BYTE>(luid.size() + 1)};
        params.insert(params.end(), luid.begin(), luid.end());
        params.push_back(0);
        const std::string cc = std::to_string(counter);
        params.push_back(2);
        params.push_back(static_cast<BYTE>(cc.size() + 1));
        params.insert(params.end(), cc.begin(), cc.end());
        params.push_back(0);
        return obex_engine_test::HSeq(0x4C, params);
    }

    std::string Head() {
        return "SN:" + serial + "\r\nDID:" + databaseId +
               "\r\nTotal-Records:" + std::to_string(cards.size()) + "\r\nMaximum-Records:500\r\n";
    }

    Bytes Get(const std::string& name) {
        requests.push_back("GET " + name);
        const std::string luidDir = "telecom/pb/luid/";
        if (name == "telecom/devinfo.txt") {
            return Reply(0xA0, Body("MANU:Scripted\r\nSN:" + serial + "\r\n"));
        }
        if (name == "telecom/pb/info.log") {
            return Reply(0xA0, Body(Head() + "SAT:CC\r\n"));
        }
        if (name == "telecom/pb/luid/cc.log") {
            return Reply(0xA0, Body(std::to_string(counter) + "\r\n"));
        }
        if (name == "telecom/pb.vcf") {
            std::string all;
            for (const auto& [luid, card] : cards) {
                const size_t end = card.rfind("END:");
                all += card.substr(0, end) + "X-IRMC-LUID:" + luid + "\r\n" + card.substr(end);
            }
            return Reply(0xA0, Body(all));
        }
        if (name.rfind(luidDir, 0) == 0 && name.size() > 4 &&
            name.substr(name.size() - 4) == ".log") {
            const DWORD since = static_cast<DWORD>(
                std::stoul("0" + name.substr(luidDir.size(), name.size() - 4 - luidDir.size())));
            std::string log = Head();
            if (!logReachesBack) {
                log += "*\r\n";
            } else {
                for (const auto& [kind, cc, luid] : changes) {
                    if (cc > since) {
                        log +=
                            std::string(1, kind) + ":" + std::to_string(cc) + "::" + luid + "\r\n";
                    }
                }
            }
            return Reply(0xA0, Body(log));
        }
        if (name.rfind(luidDir, 0) == 0) {
            const std::string luid = name.substr(luidDir.size(), name.find('.') - luidDir.size());
            const auto it = cards.find(luid);
            return it == cards.end() ? Reply(0xC4) : Reply(0xA0, Body(it->second));
        }
        return Reply(0xC4);
    }

    Bytes Put(const Request& r) {
        const std::string luidDir = "telecom/pb/luid/";
        std::string luid = r.name.substr(luidDir.size(), r.name.find('.') - luidDir.size());
        if (r.body.empty()) {
            requests.push_back("DELETE " + r.name);
            if (cards.count(luid) == 0) {
                return Reply(0xC4);
            }
            Remove(luid, 'H');
            return Reply(0xA0, Anchor(luid));
        }
        requests.push_back("PUT " + r.name);
        if (luid.empty()) {
            luid = std::to_string(nextLuid_++);
        }
        Edit(luid, Text(r.body));
        return Reply(0xA0, Anchor(luid));
    }

    Bytes AnswerOne(const Bytes& p) {
        const BYTE opcode = p.at(0);
        if (opcode == 0x80) {
            const Bytes fields{0x10, 0x00, 0x40, 0x00};
            return Reply(connectAnswer, connectAnswer == 0xA0
                                            ? fields + obex_engine_test::HConnId(1) +
                                                  obex_engine_test::HWho(Bytes{
                                                      'I', 'R', 'M', 'C', '-', 'S', 'Y', 'N', 'C'})
                                            : fields);
        }
        if (opcode == 0x81) {
            return Reply(0xA0);
        }
        if (silent) {
            return {};
        }
        Request r;
        Read(p, 3, &r);
        if ((opcode & 0x7F) == 0x03) {
            return Get(r.name);
        }
        if ((opcode & 0x7F) == 0x02) {
            if (!r.name.empty()) {
                put_ = r;
            } else {
                put_.body.insert(put_.body.end(), r.body.begin(), r.body.end());
            }
            if ((opcode & 0x80) == 0) {
                return Reply(0x90);
            }
            return Put(put_);
        }
        return Reply(0xD1);
    }

    Request put_;
    int nextLuid_ = 100;
};

}  // namespace sync_test
