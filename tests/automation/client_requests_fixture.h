// The connection manager on the in-process radio for the object push, synchronisation and file
// transfer objects: their requests go to peer B, which offers none of those services, so each
// accepted request ends in a failure report once the air has carried B's answer.
#pragma once

#include "automation/byte_arrays.h"
#include "support/service_harness.h"
#include "connmgr/connect_request.h"
#include "recording_sink.h"


namespace automation_test {

class ClientRequests : public comif_test::ComIfTest {
  protected:
    static GUID ServiceGuid(WORD uuid16) { return comif_test::ShortGuid(uuid16); }

    const std::vector<BYTE> peerB{comif_test::kB, comif_test::kB + 6};
    ByteArg addrB{comif_test::kB, 6};
    ByteArg shortAddr{comif_test::kB, 5};
};

}  // namespace automation_test
