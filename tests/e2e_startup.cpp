#include "tests/support/harness.h"
#include <gtest/gtest.h>
TEST(E2E, Placeholder) {}
