/*
 * Passes once the test program builds, links with GoogleTest and runs.
 */
#include <gtest/gtest.h>
TEST(Dummy, Builds) {
    SUCCEED();
}
