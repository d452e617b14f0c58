// The threaded double-buffered file reader.
#include "runtime/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/system_calls.h"

namespace {

// Reads until size bytes arrived, the file ends or a real error occurs;
// returns the bytes read.
uint32_t readFully(int fd, char* data, uint32_t size) {
    uint32_t got = 0;
    while (got < size) {
        const ssize_t n = systemCalls.read(fd, data + got, size - got);
        if (n > 0) {
            got += static_cast<uint32_t>(n);
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return got;
}

}  // namespace

FileReader::FileReader() = default;

FileReader::~FileReader() {
    close();
    buffers_[0].release();
    buffers_[1].release();
}

bool FileReader::openUtf8(const char* path) {
    close();
    openFailed_ = false;
    // Non-blocking, so that a FIFO does not wait here for a writer; the flag
    // does nothing to regular files, and anything else is refused below.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        openFailed_ = true;
        return false;
    }
    if (!start(fd)) {
        ::close(fd);
        return false;
    }
    return true;
}

bool FileReader::start(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        openFailed_ = true;
        return false;
    }
    // An empty file cannot be opened: the readers then see atEnd at once.
    if (status.st_size <= 0)
        return false;
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (!buffers_[0].allocate() || (size > FileBuffer::Size && !buffers_[1].allocate())) {
        openFailed_ = true;
        return false;
    }
    buffers_[0].length = buffers_[1].length = 0;
    fd_ = fd;
    fileSize_ = size;
    nextSequence_ = 0;
    bytesRead_ = 0;
    finished_ = false;
    stop_ = false;
    readError_ = false;
    current_ = -1;
    currentData_ = nullptr;
    currentLength_ = 0;
    pos_ = 0;
    consumedBefore_ = 0;
    lineCount_ = 0;
    pushBackValid_ = false;
    errorReported_ = false;
    atEnd_ = false;
    if (!thread_.start()) {
        fd_ = -1;
        fileSize_ = 0;
        atEnd_ = true;
        openFailed_ = true;
        return false;
    }
    return true;
}

void FileReader::close() {
    if (fd_ >= 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        bufferFreed_.post();
        thread_.join();
        ::close(fd_);
        fd_ = -1;
    }
    atEnd_ = true;
    currentData_ = nullptr;
    currentLength_ = 0;
    pos_ = 0;
    current_ = -1;
}

bool FileReader::hasError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openFailed_ || readError_;
}

void FileReader::fillBuffers() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop_ || bytesRead_ >= fileSize_)
            break;
        int free = -1;
        for (int i = 0; i < 2; ++i) {
            if (buffers_[i].data != nullptr && buffers_[i].length == 0) {
                free = i;
                break;
            }
        }
        if (free < 0) {
            lock.unlock();
            bufferFreed_.wait();
            lock.lock();
            continue;
        }
        const uint64_t left = fileSize_ - bytesRead_;
        const uint32_t want = left < FileBuffer::Size ? static_cast<uint32_t>(left) : FileBuffer::Size;
        char* data = buffers_[free].data;
        lock.unlock();
        const uint32_t got = readFully(fd_, data, want);
        lock.lock();
        if (got > 0) {
            buffers_[free].length = got;
            buffers_[free].sequence = nextSequence_++;
            bytesRead_ += got;
            dataReady_.post();
        }
        // A failed read or a file that shrank since the open: the data end
        // here, and the caller must learn that they are incomplete.
        if (got < want) {
            readError_ = true;
            break;
        }
    }
    finished_ = true;
    dataReady_.post();
}

bool FileReader::nextBuffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (current_ >= 0) {
        consumedBefore_ += currentLength_;
        buffers_[current_].length = 0;
        current_ = -1;
        currentData_ = nullptr;
        currentLength_ = 0;
        pos_ = 0;
        bufferFreed_.post();
    }
    for (;;) {
        int next = -1;
        for (int i = 0; i < 2; ++i) {
            if (buffers_[i].length != 0 && (next < 0 || buffers_[i].sequence < buffers_[next].sequence))
                next = i;
        }
        if (next >= 0) {
            current_ = next;
            currentData_ = buffers_[next].data;
            currentLength_ = buffers_[next].length;
            pos_ = 0;
            return true;
        }
        if (finished_) {
            atEnd_ = true;
            if (readError_ && !errorReported_) {
                errorReported_ = true;
                std::fputs("Critical error reading file\n", stderr);
            }
            return false;
        }
        lock.unlock();
        dataReady_.wait();
        lock.lock();
    }
}

char FileReader::getByteFromNextBuffer() {
    if (atEnd_ || fd_ < 0 || !nextBuffer())
        return 0;
    const char byte = currentData_[pos_++];
    if (pos_ == currentLength_)
        noteBufferDrained();
    return byte;
}

bool FileReader::readAhead(char& byte) {
    if (atEnd_)
        return false;
    byte = getByte();
    // A 0 from a read that found no data is not a byte of the file.
    return !(byte == 0 && atEnd_ && bytesConsumed() < fileSize_);
}
