// Blocks of the file streams.
#include "runtime/file_buffer.h"

#include <cstdlib>

bool FileBuffer::allocate() {
    if (data == nullptr)
        data = static_cast<char*>(std::malloc(Size));
    return data != nullptr;
}

void FileBuffer::release() {
    std::free(data);
    data = nullptr;
    length = 0;
}
