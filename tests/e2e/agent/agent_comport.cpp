// Virtual COM port command of the agent:
//     rfcomm-com HANDLE N    binds the port to virtual COM port N of the agent's home
#include "e2e/agent/agent.h"

#include "stack/rfcomm/port.h"

#include <string>

namespace {

std::string Assign(const agent::Args& a) {
    const WORD handle = static_cast<WORD>(agent::Num(a, 1));
    const uint64_t number = agent::Num(a, 2);
    if (number > 255)
        throw agent::Failure{"bad COM port number"};
    const int r = PORT_AssignCom(handle, static_cast<BYTE>(number));
    if (r != PORT_SUCCESS)
        throw agent::Failure{"assign failed " + std::to_string(r)};
    return "bound";
}

agent::Command comCommand{"rfcomm-com", Assign};

}  // namespace
