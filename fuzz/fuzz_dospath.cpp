// Fuzz target: the DOS path resolver on arbitrary path texts, inside a
// scratch tree with names that differ only in case, hidden files, links
// (to a file, to a directory, dangling) and names with wildcard characters.
//
// Input: a mode byte, then the path text up to its first NUL (the program's
// paths are NUL-terminated texts). Mode 0 takes the text relative to the
// tree, mode 1 behind the tree's absolute path, mode 2 behind a drive
// letter and the tree's path in DOS form. A text with a ".." part, and in
// mode 0 an absolute one, is not tried: the resolver only reads, but it is
// kept inside the tree all the same.
#include "fuzz/support.h"

#include "platform/dosfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string tree;

void setup() {
    tree = fuzz_scratch() + "/tree";
    for (const char* d : {"DATA", "data", "Gfiles", "Sub Dir/Deeper", ".hide"})
        fuzz_mkdirs(tree + "/" + d);
    for (const char* f : {"DATA/USER.LST", "data/user.lst", "data/User.Lst", "Gfiles/940315.LOG",
                          ".hidden", "CONFIG.DAT", "we?rd*.txt", "Sub Dir/Deeper/a b.c", "nodot"})
        fuzz_write_file(tree + "/" + f, "x");
    const char* links[][2] = {{"DATA/USER.LST", "filelink"},
                              {"Sub Dir", "dirlink"},
                              {"nowhere", "dangling"},
                              {".", "loop"}};
    for (auto& l : links)
        fuzz_check(symlink(l[0], (tree + "/" + l[1]).c_str()) == 0, "a link of the tree is made");
    fuzz_check(mkfifo((tree + "/fifo").c_str(), 0600) == 0, "the tree's pipe is made");
    fuzz_chdir(tree);
}

bool climbs(std::string_view p) {
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = p.size();
        if (p.substr(i, j - i) == "..") return true;
        i = j + 1;
    }
    return false;
}

bool absolute(std::string_view p) {
    return !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() >= 2 && p[1] == ':'));
}

std::string dos_form(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (tree.empty()) setup();
    fuzz_input in(data, size);
    unsigned mode = in.byte() % 3;
    std::string_view text = in.text();
    if (climbs(text) || (mode == 0 && absolute(text))) return 0;
    std::string path;
    if (mode == 0)
        path = text;
    else if (mode == 1)
        path = tree + "/" + std::string(text);
    else
        path = "C:" + dos_form(tree) + "\\" + std::string(text);

    std::string resolved = dos_path(path);
    if (mode == 0)
        fuzz_check(resolved.empty() || resolved[0] != '/', "a relative path stays relative");
    else
        fuzz_check(resolved.compare(0, tree.size() + 1, tree + "/") == 0 || resolved == tree,
                   "a path inside the tree resolves inside it");
    fuzz_check(dos_path(resolved) == resolved, "a resolved path resolves to itself");

    bool found = dos_findfirst(path), there = dos_exists(path);
    std::string last = path.substr(
        path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    if (found && last.find_first_of("*?") == std::string::npos)
        fuzz_check(there, "a file that is found exists");
    if (found && last.find_first_of("*?") == std::string::npos) {
        struct stat st;
        fuzz_check(stat(resolved.c_str(), &st) == 0 && S_ISREG(st.st_mode),
                   "only a regular file is found");
    }
    return 0;
}
