/*
 * Checks that Program::Main, with FakeWindows in place, returns 0 and shell-launches the installer
 * in the Setup Files folder exactly once.
 */
#include <gtest/gtest.h>

#include "fake_windows.h"
#include "program.h"

namespace Tarvo::Kestrun::Testing {

TEST(Smoke, CompletePackageStartsTheInstaller) {
  FakeWindows fake;
  EXPECT_EQ(0, Program::Main());
  ASSERT_EQ(1u, fake.shellCalls.size());
  EXPECT_EQ(L"C:\\Pkg\\Setup Files\\TARVO Setup.exe", fake.shellCalls[0].file);
}

}  // namespace Tarvo::Kestrun::Testing
