// Test fixtures shared by the test folders: meshes and files built in code.
#pragma once

#include <string>

namespace decimora_test {

// A fresh, empty directory under /tmp for files a test writes.
std::string makeTempDir();

}  // namespace decimora_test
