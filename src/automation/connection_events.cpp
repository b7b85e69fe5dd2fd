#include "automation/connection_events.h"

namespace {
using K = com::EventArgKind;
const com::EventArgDesc kAddress{K::Bytes, 6};
const com::EventArgDesc kClass{K::Bytes, 3};
const com::EventArgDesc kName{K::Bytes, 248};
const com::EventArgDesc kUuid{K::Bytes, 16};
}  // namespace

com::EventDesc SerialStateChangeEvent() {
    return {DISPID_StateChange,
            "StateChange",
            {kAddress, kClass, kName, kUuid, {K::I2}, {K::I4}},
            {"address", "deviceClass", "name", "serviceUuid", "value", "status"}};
}

std::vector<com::EventDesc> AudioEvents() {
    return {
        {DISPID_StateChange,
         "StateChange",
         {kAddress, kClass, kName, {K::I4}, {K::I4}},
         {"address", "deviceClass", "name", "value", "result"}},
        {DISPID_ConnectionRequest,
         "ConnectionRequest",
         {kAddress, kClass, kName},
         {"address", "deviceClass", "name"}},
    };
}
