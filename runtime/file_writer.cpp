// The threaded double-buffered file writer.
#include "runtime/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/string.h"
#include "runtime/system_calls.h"

namespace {

// Writes all of size bytes, resuming after interruptions and partial writes;
// false on a real error or when nothing more can be written.
bool writeFully(int fd, const char* data, uint32_t size) {
    // With size 10 and a first write of 4, the second call asks for 6 bytes from data + 4. A zero
    // result ends the loop, since repeating it might never finish.
    uint32_t done = 0;
    while (done < size) {
        const ssize_t n = systemCalls.write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
        } else if (n == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

int openRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FileWriter::FileWriter() = default;

FileWriter::FileWriter(const WString& path) {
    open(path);
}

bool FileWriter::open(const WString& path) {
    String utf8;
    if (!path.toUtf8(utf8) || utf8.isEmpty()) {
        // An unusable path still ends the previous file; clearing closeResult_ afterwards keeps a
        // later close from returning that file's result.
        if (open_)
            close();
        closeResult_ = false;
        return false;
    }
    return openUtf8(utf8.chars());
}

FileWriter::~FileWriter() {
    close();
    buffers_[0].release();
    buffers_[1].release();
}

bool FileWriter::openUtf8(const char* path) {
    if (open_)
        close();
    closeResult_ = false;
    // O_NONBLOCK keeps a FIFO without a reader from blocking the open; it is
    // cleared again before any write.
    bool created = true;
    // O_EXCL makes success prove that this call created the file, which decides about the fchmod
    // below. If the existing file vanishes before the second attempt, or the name is a dangling
    // symbolic link, ENOENT leads to a third one without O_EXCL.
    int fd = openRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = openRetrying(path, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0);
        if (fd < 0 && errno == ENOENT) {
            created = true;
            fd = openRetrying(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
    }
    if (fd < 0)
        return false;
    // Left non-blocking, a full pipe could fail with EAGAIN, which writeFully takes for a real
    // error.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // The umask may have narrowed a new file's mode; some file systems refuse
    // fchmod, and that must not stop the export.
    if (created)
        (void)fchmod(fd, 0644);

    if (!buffers_[0].allocate()) {
        ::close(fd);
        return false;
    }
    // A failed write leaves its buffer's length set, and the new thread would write those old
    // bytes into this file.
    buffers_[0].length = buffers_[1].length = 0;
    fd_ = fd;
    closing_ = false;
    writeError_ = false;
    errorReported_ = false;
    current_ = 0;
    buffers_[0].sequence = 1;
    nextSequence_ = 2;
    currentData_ = buffers_[0].data;
    fill_ = 0;
    stopped_ = false;
    if (!thread_.start()) {
        std::fputs("Critical error writing file\n", stderr);
        ::close(fd);
        fd_ = -1;
        stopPutting();
        return false;
    }
    open_ = true;
    return true;
}

void FileWriter::put(const char* bytes, size_t count) {
    while (count > 0) {
        if (fill_ >= FileBuffer::Size) {
            if (stopped_ || !nextBuffer())
                return;
        }
        // With 3 bytes of room and 10 to put, the first round copies 3 and hands the buffer over;
        // the second switches buffers and copies 7.
        size_t n = FileBuffer::Size - fill_;
        if (n > count)
            n = count;
        std::memcpy(currentData_ + fill_, bytes, n);
        fill_ += static_cast<uint32_t>(n);
        bytes += n;
        count -= n;
        if (fill_ == FileBuffer::Size)
            handOver();
    }
}

// A nonzero length gives the buffer to the writer thread, so it is set only once the bytes are in
// place.
void FileWriter::handOver() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        buffers_[current_].length = fill_;
    }
    work_.post();
}

bool FileWriter::nextBuffer() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (writeError_) {
            lock.unlock();
            stopPutting();
            if (!errorReported_) {
                errorReported_ = true;
                std::fputs("Critical error writing file\n", stderr);
            }
            return false;
        }
        FileBuffer& other = buffers_[1 - current_];
        if (other.length == 0) {
            if (!other.allocate()) {
                writeError_ = true;
                continue;
            }
            current_ = 1 - current_;
            other.sequence = nextSequence_++;
            currentData_ = other.data;
            fill_ = 0;
            return true;
        }
        // The writer thread needs the mutex to mark a buffer empty. A wakeup alone proves nothing,
        // so the loop checks the state again.
        lock.unlock();
        bufferFreed_.wait();
        lock.lock();
    }
}

void FileWriter::putIntoNextBuffer(char byte) {
    if (stopped_ || !nextBuffer())
        return;
    currentData_[fill_++] = byte;
}

void FileWriter::drainBuffers() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        int next = -1;
        for (int i = 0; i < 2; ++i) {
            // The lower sequence holds the older data: if buffer 0 was refilled as 3 while buffer
            // 1 still holds 2, buffer 1 goes first.
            if (buffers_[i].length != 0 && (next < 0 || buffers_[i].sequence < buffers_[next].sequence))
                next = i;
        }
        if (next < 0) {
            if (closing_)
                break;
            lock.unlock();
            work_.wait();
            lock.lock();
            continue;
        }
        const char* data = buffers_[next].data;
        const uint32_t length = buffers_[next].length;
        // Unlocked, the write lets the caller fill the other buffer; the length stays nonzero
        // until it is done, so nextBuffer cannot reuse this one.
        lock.unlock();
        const bool written = writeFully(fd_, data, length);
        lock.lock();
        if (!written) {
            writeError_ = true;
            break;
        }
        buffers_[next].length = 0;
        bufferFreed_.post();
    }
    // After a failed write the caller may be waiting in nextBuffer; this post lets it wake and see
    // writeError_.
    bufferFreed_.post();
}

bool FileWriter::close() {
    if (!open_)
        return closeResult_;
    // A full buffer was already handed over by put, and a length of 0 would mean free. This must
    // precede stopPutting, which overwrites fill_.
    if (!stopped_ && fill_ > 0 && fill_ < FileBuffer::Size)
        handOver();
    stopPutting();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_.post();
    thread_.join();
    // Read after the join, so that the last write counts too.
    bool ok = !hasError();
    if (::close(fd_) != 0)
        ok = false;
    fd_ = -1;
    open_ = false;
    closeResult_ = ok;
    return ok;
}

bool FileWriter::hasError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writeError_;
}
