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

// The reason is kept when the skip is reported and written at the end of
// the test, whose name the end is given (the test's information cannot be
// asked for while a result is being reported: googletest holds its lock).
class skip_log : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { why_.clear(); }
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.skipped() || !why_.empty()) return;
        std::string why = result.message();
        why_ = why.substr(0, why.find('\n'));
        if (why_.empty()) why_ = "no reason given";
    }
    void OnTestEnd(const testing::TestInfo& test) override {
        const char* log = std::getenv("NUXA_SKIP_LOG");
        if (why_.empty() || !log || !*log) return;
        std::string line =
            std::string(test.test_suite_name()) + "." + test.name() + ": " + why_ + "\n";
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write, so that lines of test programs that run at once never mix.
        if (write(fd, line.data(), line.size()) < 0) {
        }
        close(fd);
    }
    std::string why_;
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new skip_log);
    return true;
}();

} // namespace
