/*
 * Checks how ExecutionEnvironment reads the process environment: a variable set to the empty
 * string still exists, a value keeps every "=" after the first, and a name that is unset, holds
 * "=" or is empty names no variable.
 */
#include "pathlib/execution_environment.h"

#include <gtest/gtest.h>

#include "support/process_state.h"

TEST(ExecutionEnvironment, SetEmptyAndUnsetVariables) {
  ScopedEnv env;
  env.set("PREFGEN_T_EMPTY", "");
  env.set("PREFGEN_T_X", "value=with=signs");
  env.unset("PREFGEN_T_UNSET");
  EXPECT_TRUE(ExecutionEnvironment::has_environment_variable("PREFGEN_T_EMPTY"));
  EXPECT_EQ(ExecutionEnvironment::get_environment_variable("PREFGEN_T_X"), "value=with=signs");
  EXPECT_FALSE(ExecutionEnvironment::has_environment_variable("PREFGEN_T_UNSET"));
  // get_environment_variable gives "" for an unset name, so only has_environment_variable tells it
  // apart from a variable set to the empty string.
  EXPECT_EQ(ExecutionEnvironment::get_environment_variable("PREFGEN_T_UNSET"), "");
  // A name holding "=" names no variable, even where an entry starts with it.
  EXPECT_FALSE(ExecutionEnvironment::has_environment_variable("PREFGEN_T_X=value"));
  EXPECT_FALSE(ExecutionEnvironment::has_environment_variable(""));
}
