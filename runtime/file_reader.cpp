// The threaded double-buffered file reader.
#include "runtime/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/array.h"
#include "runtime/parallel_work.h"
#include "runtime/string.h"
#include "runtime/system_calls.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The first byte in [p, end) that can end a line (0, LF or CR), or end.
// Lines are scanned in windows of 64 bytes, so that for lines of ordinary
// length the scan ends in its first window and the loop branch is easy to
// predict; the line is then copied in one piece.
#if defined(__SSE2__)
inline uint32_t lineStopMask16(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
        _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return static_cast<uint32_t>(_mm_movemask_epi8(hit));
}
#endif

// Appends count bytes from start to line. A short run with 64 readable bytes
// behind its start is copied as one fixed block of 64 (cheaper than a copy
// of variable size); the length then takes only the run.
inline void appendRun(String& line, const char* start, int32_t count, const char* end) {
    if (count == 0)
        return;
    if (count < 64 && end - start >= 64) {
        char* to = line.tailSpace(64);
        if (to != nullptr) {
            std::memcpy(to, start, 64);
            line.setLength(line.length() + count);
            return;
        }
    }
    line.append(start, count);
}

inline const char* findLineStop(const char* p, const char* end) {
#if defined(__SSE2__)
    while (end - p >= 64) {
        const uint64_t mask = uint64_t{lineStopMask16(p)} | uint64_t{lineStopMask16(p + 16)} << 16 |
                              uint64_t{lineStopMask16(p + 32)} << 32 | uint64_t{lineStopMask16(p + 48)} << 48;
        if (mask != 0)
            return p + __builtin_ctzll(mask);
        p += 64;
    }
    while (end - p >= 16) {
        const uint32_t mask = lineStopMask16(p);
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    while (p < end && *p != '\n' && *p != '\r' && *p != 0)
        ++p;
    return p;
}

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

FileReader::FileReader(const WString& path) {
    open(path);
}

bool FileReader::open(const WString& path) {
    return openPath(path, false);
}

bool FileReader::openDirect(const WString& path) {
    return openPath(path, true);
}

bool FileReader::openPath(const WString& path, bool direct) {
    String utf8;
    if (!path.toUtf8(utf8) || utf8.isEmpty()) {
        close();
        openFailed_ = true;
        return false;
    }
    return openFile(utf8.chars(), direct);
}

FileReader::~FileReader() {
    close();
    buffers_[0].release();
    buffers_[1].release();
}

bool FileReader::openUtf8(const char* path) {
    return openFile(path, false);
}

bool FileReader::openFile(const char* path, bool direct) {
    close();
    direct_ = direct;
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
    if (direct_) {
        fd_ = fd;
        fileSize_ = size;
        consumedBefore_ = 0;
        pos_ = 0;
        currentLength_ = 0;
        lineCount_ = 0;
        readError_ = false;
        pushBackValid_ = false;
        atEnd_ = false;
        return true;
    }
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
    if (fd_ >= 0 && direct_) {
        ::close(fd_);
        fd_ = -1;
    } else if (fd_ >= 0) {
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
    direct_ = false;
    pushBackValid_ = false;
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

uint32_t FileReader::read(char* to, uint32_t n) {
    uint32_t done = 0;
    if (direct_) {
        while (done < n && !atEnd_) {
            const ssize_t got = ::read(fd_, to + done, n - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // An error, or a file that shrank: the data stop early.
                readError_ = true;
                atEnd_ = true;
                std::fputs("Critical error reading file\n", stderr);
                break;
            }
            done += uint32_t(got);
            consumedBefore_ += uint64_t(got);
            if (consumedBefore_ >= fileSize_)
                atEnd_ = true;
        }
        return done;
    }
    if (n > 0 && pushBackValid_)
        to[done++] = takePushBack();
    while (done < n) {
        if (pos_ == currentLength_) {
            if (atEnd_ || fd_ < 0 || !nextBuffer())
                break;
            continue;
        }
        const uint32_t left = currentLength_ - pos_;
        const uint32_t k = n - done < left ? n - done : left;
        std::memcpy(to + done, currentData_ + pos_, k);
        pos_ += k;
        done += k;
        if (pos_ == currentLength_)
            noteBufferDrained();
    }
    return done;
}

uint32_t FileReader::readAt(uint64_t offset, char* to, uint32_t n) const {
    uint32_t done = 0;
    if (!direct_ || fd_ < 0)
        return 0;
    while (done < n) {
        const ssize_t got = ::pread(fd_, to + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += uint32_t(got);
    }
    return done;
}

uint32_t FileReader::readAtInParts(uint64_t offset, char* to, uint32_t n) const {
    constexpr uint32_t kPart = 0x100000;
    const uint32_t parts = n / kPart + (n % kPart != 0);
    if (parts < 2)
        return readAt(offset, to, n);
    auto partSize = [n](uint32_t k) { return n - k * kPart < kPart ? n - k * kPart : kPart; };
    Array<uint32_t> gotParts;
    if (!gotParts.resize(parts, 0))
        return 0;
    uint32_t* counts = gotParts.data();
    parallelFor(parts, 1, [&](uint32_t begin, uint32_t end, uint32_t) {
        for (uint32_t k = begin; k < end; ++k)
            counts[k] = readAt(offset + uint64_t(k) * kPart, to + std::size_t(k) * kPart, partSize(k));
    });
    uint32_t got = 0;
    for (uint32_t k = 0; k < parts; ++k) {
        got += counts[k];
        if (counts[k] < partSize(k))
            break;
    }
    return got;
}

bool FileReader::readAhead(char& byte) {
    if (atEnd_)
        return false;
    byte = getByte();
    // A 0 from a read that found no data is not a byte of the file.
    return !(byte == 0 && atEnd_ && bytesConsumed() < fileSize_);
}

void FileReader::endAfterCr(LineEnd mode) {
    ++lineCount_;
    char next;
    if (!readAhead(next) || next == '\n')
        return;
    // In AnyLineEnd a second CR is held as LF, so that it ends one empty line
    // and is not paired with a following LF.
    hold(mode == AnyLineEnd && next == '\r' ? '\n' : next);
}

void FileReader::endAfterLf(LineEnd mode) {
    ++lineCount_;
    if (mode == StrictLineEnd)
        return;
    // The byte after a lone LF starts the next line unchanged, so while it is
    // in the current buffer it is only looked at, not taken and held.
    if (pos_ < currentLength_) {
        const char next = currentData_[pos_];
        if (next != '\r' && next != '\n')
            return;
        // A second LF is taken and held like one read across a buffer end:
        // it ends an empty line of its own and pairs with no CR after it.
        if (++pos_ == currentLength_)
            noteBufferDrained();
        if (next == '\n')
            hold('\n');
        return;
    }
    char next;
    if (!readAhead(next) || next == '\r')
        return;
    hold(next);
}

void FileReader::readLine(String& line, LineEnd mode) {
    line.clearKeepingBuffer();
    if (pushBackValid_) {
        pushBackValid_ = false;
        const char byte = pushBack_;
        // A held LF is a line end of its own (no pairing): an empty line.
        if (byte == '\n') {
            ++lineCount_;
            return;
        }
        if (byte == '\r') {
            endAfterCr(mode);
            return;
        }
        if (byte == 0)
            return;
        line.append(byte);
    }
    for (;;) {
        const char* data = currentData_;
        const uint32_t length = currentLength_;
        if (pos_ == length) {
            if (atEnd_ || fd_ < 0 || !nextBuffer())
                return;
            continue;
        }
        const char* start = data + pos_;
        const char* stop = findLineStop(start, data + length);
        const int32_t count = static_cast<int32_t>(stop - start);
        if (stop == data + length) {
            line.append(start, count);
            pos_ = length;
            noteBufferDrained();
            continue;
        }
        const char byte = *stop;
        uint32_t pos = static_cast<uint32_t>(stop - data) + 1;
        // The common case, a LF whose following byte is at hand: settled
        // without a call, and the fields are written once.
        if (byte == '\n' && pos < length && data[pos] != '\n') {
            if (mode == AnyLineEnd && data[pos] == '\r')
                ++pos;
            pos_ = pos;
            ++lineCount_;
            if (pos == length)
                noteBufferDrained();
            appendRun(line, start, count, data + length);
            return;
        }
        if (count != 0)
            line.append(start, count);
        pos_ = pos;
        if (pos == length)
            noteBufferDrained();
        if (byte == 0)
            return;
        if (byte == '\r') {
            endAfterCr(mode);
        } else {
            endAfterLf(mode);
        }
        return;
    }
}
