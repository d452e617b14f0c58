// Test fixtures shared by the test folders: meshes and files built in code.
#include "support/support.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace decimora_test {

std::string makeTempDir() {
    char pattern[] = "/tmp/decimora-test-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? std::string(dir) : std::string();
}

}  // namespace decimora_test
