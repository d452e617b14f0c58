// Blocks of the file streams, from the program's allocator (a 1 MB request
// lands in its tier of direct mappings). Each is reserved as 2 MB, which the
// allocator maps on a large-page boundary: the first touch of a fresh block
// then costs one page fault rather than 256.
#include "runtime/file_buffer.h"

#include "runtime/array_allocator.h"

bool FileBuffer::allocate() {
    if (data == nullptr)
        data = static_cast<char*>(ArrayAllocator::generic().allocate(Size, 2 * std::size_t(Size)));
    return data != nullptr;
}

void FileBuffer::release() {
    if (data != nullptr)
        ArrayAllocator::free(data);
    data = nullptr;
    length = 0;
}
