// A scripted HCRP client: the peer controller B opens the printer's control and data channels
// through its own driver requests, speaks the control PDUs and sends print data, moving the air
// (and the host's clock) on while it waits for the host's answers.
#pragma once

#include "drivers/interface/l2cap_records.h"
#include "drivers/radio/inprocess.h"
#include "drivers/radio/l2cap.h"
#include "stack/driver_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace comif_test {

struct L2capEvent {
    DWORD code = 0;
    WORD cid = 0;
    Bytes body;  // the bytes after the record's head
};

class HcrpClient {
  public:
    // `tick` lets one second of the host's time pass (its stack's timers included).
    HcrpClient(zorian::TestRadio& radio, zorian::Controller& self, const zorian::Controller& host,
               std::function<void()> tick)
        : radio_(radio), self_(self), host_(host), tick_(std::move(tick)),
          handle_(radio.Open(self)) {}

    // Opens a channel to the host's PSM: the connect result, and the channel once configured.
    WORD Open(WORD psm, WORD* cid) {
        *cid = 0;
        const WORD bCid = Dial(psm);
        if (bCid == 0)
            return 0xFFFF;
        const WORD result = Answer(psm);
        if (result != L2CAP_CONN_OK)
            return result;
        const std::optional<L2capEvent> theirs = Next(psm, L2CAP_EVT_CONFIG_IND);
        EXPECT_TRUE(theirs);
        AcceptConfig(bCid);
        EXPECT_TRUE(SendConfig(psm, bCid));
        *cid = bCid;
        lastConfig_ = theirs ? theirs->body : Bytes{};
        return result;
    }
    // Asks for a channel to the host's PSM without waiting: the channel, 0 when refused.
    WORD Dial(WORD psm) {
        Request(IOCTL_L2CA_REGISTER, RecordBuilder().u16(psm).u8(1));
        const auto [status, cid] =
            Request(IOCTL_L2CA_CONNECT_REQ, RecordBuilder().u16(psm).raw(host_.addr.b.data(), 6));
        return status == 0 ? cid : 0;
    }
    // The host's final connect result on the PSM (a "pending" before it is passed over).
    WORD Answer(WORD psm) {
        std::optional<L2capEvent> cfm = Next(psm, L2CAP_EVT_CONNECT_CFM);
        while (cfm && cfm->code == L2CAP_EVT_CONNECT_PENDING)
            cfm = Next(psm, L2CAP_EVT_CONNECT_CFM);
        if (!cfm || cfm->code != L2CAP_EVT_CONNECT_CFM || cfm->body.size() < 2)
            return 0xFFFF;
        return static_cast<WORD>(cfm->body[0] | (cfm->body[1] << 8));
    }
    // Accepts the host's configuration request.
    void AcceptConfig(WORD cid) {
        L2capConfigBlock none{};
        Request(IOCTL_L2CA_CONFIG_RSP, RecordBuilder().u16(cid).raw(&none, sizeof none));
    }
    // Sends our configuration (an MTU of 1000) and waits for the host to accept it.
    bool SendConfig(WORD psm, WORD cid) {
        L2capConfigBlock ours{};
        ours.mtuPresent = 1;
        ours.mtu = 1000;
        Request(IOCTL_L2CA_CONFIG_REQ, RecordBuilder().u16(cid).raw(&ours, sizeof ours));
        return Next(psm, L2CAP_EVT_CONFIG_CFM).has_value();
    }
    // The configuration the host sent on the last channel opened.
    const Bytes& lastConfig() const { return lastConfig_; }

    bool Send(WORD cid, const Bytes& data) {
        return Request(IOCTL_L2CA_DATA_WRITE,
                       RecordBuilder().u16(cid).u16(static_cast<WORD>(data.size())).raw(
                           data.data(), data.size()))
                   .first == 0;
    }
    // Sends a control PDU and returns the host's answer (empty when none came).
    Bytes Ask(WORD psm, WORD cid, const Bytes& pdu) {
        if (!Send(cid, pdu))
            return {};
        const std::optional<L2capEvent> answer = Next(psm, L2CAP_EVT_DATA_IND, 300);
        return answer ? answer->body : Bytes{};
    }
    DWORD CreditRequest(WORD psm, WORD cid) {
        const Bytes answer = Ask(psm, cid, {0, 2, 0, ++transaction_, 0, 0});
        if (answer.size() != 12)
            return 0;
        return (DWORD{answer[8]} << 24) | (answer[9] << 16) | (answer[10] << 8) | answer[11];
    }
    void Disconnect(WORD cid) { Request(IOCTL_L2CA_DISCONNECT_REQ, RecordBuilder().u16(cid)); }

    // The next event of the PSM, which must have this code; the air and the host's time move on
    // while none is queued (a second every 10 rounds).
    std::optional<L2capEvent> Next(WORD psm, DWORD code, int rounds = 100) {
        for (int i = 0; i < rounds; ++i) {
            if (Queued(psm)) {
                auto r = handle_->Control(IOCTL_L2CA_READ_EVENT, RecordBuilder().u16(psm).bytes,
                                          L2CAP_EVENT_RECORD_SIZE);
                if (!r.ok || r.out.size() < L2CAP_EVENT_HEAD_SIZE)
                    return std::nullopt;
                L2capEventRecord head{};
                std::memcpy(&head, r.out.data(), L2CAP_EVENT_HEAD_SIZE);
                L2capEvent e{head.code, head.cid,
                             Bytes(r.out.begin() + L2CAP_EVENT_HEAD_SIZE, r.out.end())};
                if (code == L2CAP_EVT_CONNECT_CFM && e.code == L2CAP_EVT_CONNECT_PENDING)
                    return e;  // the caller waits on for the result
                EXPECT_EQ(e.code, code);
                if (e.code != code)
                    return std::nullopt;
                return e;
            }
            radio_.Advance(20);
            if (i % 10 == 9)
                tick_();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }
    bool Queued(WORD psm) {
        return radio_.Locked([&](zorian::Radio&) {
            return self_.l2cap && self_.l2cap->psms.count(psm) &&
                   !self_.l2cap->psms[psm].events.empty();
        });
    }

  private:
    std::pair<WORD, WORD> Request(DWORD code, const Bytes& in) {
        auto r = handle_->Control(code, in, sizeof(L2capReply));
        if (!r.ok || r.out.size() < 4)
            return {0xFFFF, 0};
        return {static_cast<WORD>(r.out[0] | (r.out[1] << 8)),
                static_cast<WORD>(r.out[2] | (r.out[3] << 8))};
    }

    zorian::TestRadio& radio_;
    zorian::Controller& self_;
    const zorian::Controller& host_;
    std::function<void()> tick_;
    std::shared_ptr<win32::DeviceConnection> handle_;
    Bytes lastConfig_;
    BYTE transaction_ = 0;
};

}  // namespace comif_test
