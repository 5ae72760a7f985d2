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
#include "support/scoped_env.h"
#include "support/socket_directory.h"

namespace KernelTest {

using KernelSim::kPatience;

class SimulatorFixture : public ::testing::Test {
protected:
    void SetUp() override { sim_ = std::make_unique<KernelSim::KernelSimulator>(); }
    void TearDown() override { sim_.reset(); }

    // Repeats the step until it reports true; false once the deadline has passed.
    static bool within(const std::function<bool()>& step) { return ZelTest::within(step); }

    Karsto::test::SocketDirectory directory_;
    std::string dir_ = directory_.path().string();
    // The test's router and a Zel timeout of the patience (an answer that is due comes long
    // before it however slow the run), put back as they were once the test has ended.
    Karsto::test::ScopedEnv routerEnv_{"VORDASH_VEK_ROUTER", (dir_ + "/router.sock").c_str()};
    Karsto::test::ScopedEnv timeoutEnv_{"VORDASH_ZEL_TIMEOUT_MS", ZelTest::kPatientZelTimeoutMs.c_str()};
    std::unique_ptr<KernelSim::KernelSimulator> sim_;
};

} // namespace KernelTest
