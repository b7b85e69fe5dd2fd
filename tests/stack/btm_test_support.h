// Shared set-up of the stack access layer tests: a scripted driver with the shared driver
// handle open on it, and peer records used across the tests.
#pragma once

#include "driver_fake.h"
#include "drivers/interface/btm_codes.h"
#include "stack/btm/btm_records.h"
#include "stack/driver/driver_channel.h"

#include <gtest/gtest.h>

inline const BYTE kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const BYTE kClass[3] = {0x5A, 0x02, 0x0C};

class SharedDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(BtStack_OpenSharedHandle());
        driver.ClearCalls();
    }
    void TearDown() override { BtStack_CloseSharedHandle(); }

    // The one request of `code` that the last action sent.
    FakeDriver::Call Only(DWORD code) {
        auto calls = driver.CallsOf(code);
        EXPECT_EQ(calls.size(), 1u) << std::hex << code;
        return calls.empty() ? FakeDriver::Call{} : calls.front();
    }

    FakeDriver driver;
};
