// Blocks of the file streams, from the program's allocator (a 1 MB request
// lands in its tier of direct mappings).
#include "runtime/file_buffer.h"

#include "runtime/array_allocator.h"

bool FileBuffer::allocate() {
    if (data == nullptr)
        data = static_cast<char*>(ArrayAllocator::generic().allocate(Size));
    return data != nullptr;
}

void FileBuffer::release() {
    if (data != nullptr)
        ArrayAllocator::free(data);
    data = nullptr;
    length = 0;
}
