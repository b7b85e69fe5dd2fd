// The host's stack start and stop in this process, on a driver that cannot be opened.
#include "host/stack_lifecycle.h"
#include "stack/driver/driver_channel.h"
#include "support/temp_home.h"
#include "win32/device.h"
#include "win32/windows.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A client's start request (IBTMApi::InitializeStack) reaches a stack that runs already, here
// while its driver is lost: a second initialisation would clear the lost mark, and reset the BTU
// task's hooks, timers and queues under the running task. It is left alone; after a stop, a start
// initialises anew.
TEST(StackLifecycle, AStartRequestForARunningStackLeavesItAsItIs) {
    TempHome home;
    win32::SetDeviceProvider(
        [](const win32::DeviceName&, DWORD& error) -> std::shared_ptr<win32::DeviceConnection> {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        });
    BtCom::Initialize();
    BtStack_SetDriverLost(true);  // as the BTM reader reports a driver that went away
    BtCom::Initialize();
    EXPECT_TRUE(BtStack_DriverLost()) << "the running stack was initialised again";

    BtCom::Stop();
    BtStack_SetDriverLost(true);
    BtCom::Initialize();
    EXPECT_FALSE(BtStack_DriverLost()) << "a stopped stack was not initialised";
    BtCom::Stop();
    win32::SetDeviceProvider({});
}

}  // namespace
