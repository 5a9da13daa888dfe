// replay_main - runs a fuzz target's entry point over saved inputs, without
// libFuzzer, so the ordinary test suite replays the corpus and the hostile
// files (under the sanitizers when the build has them).
//
//   <target>_replay [--prefix=0,1,...] PATH...
//
// Each PATH is a file or a directory (its regular files, not recursing).
// After --prefix=LIST every following file is run once per byte in LIST, that
// byte put in front of the file's contents (for targets whose first byte is a
// setting, fed with plain pictures); --prefix= turns that off again. Exits 0
// when every input ran; 1 when a path could not be read.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::vector<int> ParsePrefixes(const char* list) {
    std::vector<int> out;
    while (*list) {
        char* end = nullptr;
        const long v = std::strtol(list, &end, 0);
        if (end == list || v < 0 || v > 255) break;
        out.push_back(int(v));
        list = *end == ',' ? end + 1 : end;
    }
    return out;
}

int RunFile(const std::string& path, const std::vector<int>& prefixes) {
    std::vector<uint8_t> data;
    if (!ReadFile(path, data)) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 0;
    }
    if (prefixes.empty()) {
        LLVMFuzzerTestOneInput(data.data(), data.size());
        return 1;
    }
    std::vector<uint8_t> with(data.size() + 1);
    std::copy(data.begin(), data.end(), with.begin() + 1);
    for (int p : prefixes) {
        with[0] = uint8_t(p);
        LLVMFuzzerTestOneInput(with.data(), with.size());
    }
    return int(prefixes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> prefixes;
    long runs = 0;
    bool failed = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--prefix=", 0) == 0) {
            prefixes = ParsePrefixes(argv[i] + 9);
            continue;
        }
        struct stat st;
        if (stat(arg.c_str(), &st) != 0) {
            std::fprintf(stderr, "no such path: %s\n", arg.c_str());
            failed = true;
            continue;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            if (DIR* d = opendir(arg.c_str())) {
                while (const dirent* e = readdir(d)) {
                    const std::string path = arg + "/" + e->d_name;
                    struct stat fs;
                    if (e->d_name[0] != '.' && stat(path.c_str(), &fs) == 0 && S_ISREG(fs.st_mode)) files.push_back(path);
                }
                closedir(d);
            }
            std::sort(files.begin(), files.end());
        } else {
            files.push_back(arg);
        }
        for (const std::string& f : files) {
            const int n = RunFile(f, prefixes);
            if (n == 0) failed = true;
            runs += n;
        }
    }
    std::printf("%ld inputs ran\n", runs);
    return failed ? 1 : 0;
}
