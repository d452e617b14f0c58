// Test fixtures shared by the test folders: meshes and files built in code.
#include "support/support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace decimora_test {

namespace {

// Every directory a test program made goes away when that program ends, so
// runs do not pile folders up in /tmp. A forked child (death tests) leaves
// its parent's folders alone.
class TempDirRegistry {
public:
    ~TempDirRegistry() {
        if (getpid() != owner_)
            return;
        for (const std::string& dir : dirs_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    void add(const std::string& dir) {
        std::lock_guard<std::mutex> lock(mutex_);
        dirs_.push_back(dir);
    }

private:
    pid_t owner_ = getpid();
    std::mutex mutex_;
    std::vector<std::string> dirs_;
};

TempDirRegistry& registry() {
    static TempDirRegistry instance;
    return instance;
}

}  // namespace

std::string makeTempDir() {
    // DECIMORA_KEEP_TEST_FILES names a folder that keeps every file the
    // tests write: the fuzz targets' seeds are taken from it (scripts/fuzz).
    const char* keep = std::getenv("DECIMORA_KEEP_TEST_FILES");
    const bool keeping = keep && *keep;
    std::string pattern = std::string(keeping ? keep : "/tmp") + "/decimora-test-XXXXXX";
    const char* dir = mkdtemp(pattern.data());
    if (!dir)
        return std::string();
    if (!keeping)
        registry().add(dir);
    return std::string(dir);
}

}  // namespace decimora_test
