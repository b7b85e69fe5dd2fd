// A test fixture that runs the whole process on a fake clock for the length of one test.
#pragma once

#include "win32/clock.h"

#include <gtest/gtest.h>

class FakeTimeTest : public ::testing::Test {
  protected:
    void SetUp() override { win32::SetClock(&clock); }
    void TearDown() override { win32::SetClock(nullptr); }
    win32::FakeClock clock;
};
