// Linked into each test program: every skipped test adds one line, its name
// and the reason it gave, to the file NUXA_SKIP_LOG names (ctest sets it),
// so that the test run can end with why each skipped test did not run; ctest
// itself shows only that it was skipped.
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

class skip_log : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        const char* log = std::getenv("NUXA_SKIP_LOG");
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        if (!result.skipped() || !log || !*log || !test) return;
        std::string why = result.message();
        why = why.substr(0, why.find('\n'));
        std::string line = std::string(test->test_suite_name()) + "." + test->name() + ": " +
                           (why.empty() ? "no reason given" : why) + "\n";
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write, so that lines of test programs that run at once never mix.
        if (write(fd, line.data(), line.size()) < 0) {
        }
        close(fd);
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new skip_log);
    return true;
}();

} // namespace
