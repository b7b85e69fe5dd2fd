// A fresh MORVANE_HOME with the suite's device installer running in it (started on demand).
#pragma once

#include "support/built_programs.h"
#include "support/child_process.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>

class InstallerTest : public ::testing::Test {
  protected:
    void StartInstaller() {
        installer_ = std::make_unique<testsupport::ChildProcess>();
        ASSERT_TRUE(
            installer_->Start({std::string(testsupport::SuiteFolder()) + "/device_installer"},
                              {"MORVANE_HOME=" + home_.path()}));
        auto line = installer_->ReadLine(std::chrono::seconds(10));
        ASSERT_TRUE(line.has_value()) << "the installer did not start";
        ASSERT_EQ(*line, "ready");
    }
    // Ends the installer as the system does at shutdown; true when it ended cleanly.
    bool StopInstaller() {
        if (!installer_)
            return true;
        installer_->Kill(SIGTERM);
        auto code = installer_->Wait(std::chrono::seconds(10));
        installer_.reset();
        return code == 0;
    }
    // The installer's folder, for tests that write its state without running it.
    void MakeInstallerFolder() { ::mkdir((home_.path() + "/installer").c_str(), 0700); }
    void TearDown() override { StopInstaller(); }

    TempHome home_;
    std::unique_ptr<testsupport::ChildProcess> installer_;
};
