// Shared set-up of the GKI and BTU tests: a fresh GKI, a fake clock, and the exception codes
// reported during the test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "stack/gki/gki.h"
#include "win32/clock.h"

class GkiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        win32::SetClock(&clock_);
        GKI_initialize();
        Reported().clear();
        GKI_set_exception_hook([](uint16_t code, const char*) {
            std::lock_guard<std::mutex> guard(ReportedLock());
            Reported().push_back(code);
        });
    }
    void TearDown() override {
        GKI_set_exception_hook(nullptr);
        win32::SetClock(nullptr);
    }

    static std::vector<uint16_t> Codes() {
        std::lock_guard<std::mutex> guard(ReportedLock());
        return Reported();
    }

    win32::FakeClock clock_;

  private:
    static std::vector<uint16_t>& Reported() {
        static std::vector<uint16_t> codes;
        return codes;
    }
    static std::mutex& ReportedLock() {
        static std::mutex lock;
        return lock;
    }
};

// Takes every free buffer of a pool; Release gives them back.
struct PoolDrain {
    std::vector<void*> taken;
    explicit PoolDrain(uint8_t pool_id) {
        while (void* buffer = GKI_get_pool_buffer(pool_id))
            taken.push_back(buffer);
    }
    ~PoolDrain() {
        for (void* buffer : taken)
            GKI_free_buffer(buffer);
    }
};
