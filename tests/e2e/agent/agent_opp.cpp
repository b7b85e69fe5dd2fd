// Connection manager commands of the object push service: the user's answer to a request the
// service asked about (the question arrives as "sec-server-event <event> <session>").
#include "e2e/agent/agent.h"

#include "connmgr/bt_comif.h"

#include <cstdio>
#include <cstdlib>

namespace {

using agent::Args;

// cm-opp-answer <session> <event> <answer>: "<result>".
std::string OppAnswer(const Args& a) {
    if (a.size() < 4) return "usage: cm-opp-answer SESSION EVENT ANSWER";
    const BtResult r = g_btComIf.OPP_ServerEventAuthorization(
        std::atol(a[1].c_str()), std::atol(a[2].c_str()), std::atol(a[3].c_str()), nullptr);
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", r);
    return text;
}

agent::Command oppAnswer{"cm-opp-answer", OppAnswer};

}  // namespace
