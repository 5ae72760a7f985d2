#pragma once
// A kernel simulator with its router in a temporary directory for each test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host/zel/zel_test_support.h"
#include "support/kernelsim/kernel_simulator.h"
#include "support/socket_directory.h"

namespace KernelTest {

using KernelSim::kPatience;

class SimulatorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VORDASH_VEK_ROUTER", (dir_ + "/router.sock").c_str(), 1);
        ::setenv("VORDASH_ZEL_TIMEOUT_MS", "5000", 1);
        sim_ = std::make_unique<KernelSim::KernelSimulator>();
    }
    void TearDown() override { sim_.reset(); }

    // Repeats the step until it reports true; false once the deadline has passed.
    static bool within(const std::function<bool()>& step) { return ZelTest::within(step); }

    Karsto::test::SocketDirectory directory_;
    std::string dir_ = directory_.path().string();
    std::unique_ptr<KernelSim::KernelSimulator> sim_;
};

} // namespace KernelTest
