#include <windows.h>

#include <gtest/gtest.h>

#include "pathlib/execution_environment.h"

// The system keeps the current directory of each drive in entries whose
// names start with "=" ("=C:=C:\games"); no variable name a player writes
// may reach them.
TEST(ExecutionEnvironmentWin32, HiddenDriveEntriesAreNoVariables) {
  ASSERT_TRUE(SetEnvironmentVariableA("=P:", "P:\\games"));
  ASSERT_TRUE(SetEnvironmentVariableA("PREFGEN_T_PLAIN", "P:\\games"));
  EXPECT_FALSE(ExecutionEnvironment::has_environment_variable("=P:"));
  EXPECT_EQ(ExecutionEnvironment::get_environment_variable("=P:"), "");
  EXPECT_FALSE(ExecutionEnvironment::has_environment_variable("PREFGEN_T_PLAIN=P:"));
  EXPECT_EQ(ExecutionEnvironment::get_environment_variable("PREFGEN_T_PLAIN"), "P:\\games");
  SetEnvironmentVariableA("=P:", nullptr);
  SetEnvironmentVariableA("PREFGEN_T_PLAIN", nullptr);
}
