// Replays saved fuzz inputs through a target without libFuzzer: every file
// in the directories (or the files) named on the command line goes through
// LLVMFuzzerTestOneInput once, in name order. A fault ends the run as it
// would end the fuzzer; a directory that does not exist is skipped.
#include "fuzz/support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        fs::path p = argv[i];
        if (fs::is_directory(p, ec)) {
            std::vector<fs::path> here;
            for (const auto& e : fs::directory_iterator(p, ec))
                if (e.is_regular_file(ec)) here.push_back(e.path());
            std::sort(here.begin(), here.end());
            inputs.insert(inputs.end(), here.begin(), here.end());
        } else if (fs::is_regular_file(p, ec)) {
            inputs.push_back(p);
        }
    }
    for (const fs::path& p : inputs) {
        std::string bytes = fuzz_read_file(p.string());
        std::fprintf(stderr, "replay %s\n", p.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
