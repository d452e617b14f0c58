// Reads a file through two 1 MB buffers that a thread of its own fills, so
// that the disk works while the caller parses. On top: getByte, and readLine,
// which accepts LF, CR, CR LF and LF CR line ends.
#pragma once

#include <cstdint>
#include <mutex>

#include "runtime/file_buffer.h"
#include "runtime/thread.h"

class String;
class WString;

class FileReader {
public:
    // How readLine ends a line. AnyLineEnd pairs LF CR as well as CR LF and
    // reads ahead one byte after a lone line end. StrictLineEnd, for a line
    // that binary data follows (a PLY header's last line), takes exactly one
    // LF, one CR LF or one lone CR and never changes a byte read ahead.
    enum LineEnd { AnyLineEnd, StrictLineEnd };

    FileReader();
    explicit FileReader(const WString& path);
    ~FileReader();

    // Opens a regular, non-empty file and starts the reader thread. A failure
    // leaves atEnd set; hasError is then set too, except for an empty file.
    bool open(const WString& path);
    bool openUtf8(const char* path);
    // Opens as open does, without the thread and its buffers: for a caller
    // that takes the file in large pieces with read, one system call each.
    // Only read, atEnd, hasError, bytesConsumed and fileSize serve then.
    bool openDirect(const WString& path);
    // Stops the thread and closes the file; atEnd is set afterwards.
    void close();

    // The next byte, 0 once no more data comes (then atEnd is set). atEnd is
    // set as the last byte of the file is handed out.
    char getByte() {
        if (pos_ < currentLength_) {
            const char byte = currentData_[pos_++];
            if (pos_ == currentLength_)
                noteBufferDrained();
            return byte;
        }
        return getByteFromNextBuffer();
    }

    // Empties line (it is 0-terminated even when empty) and appends the bytes
    // of one line without its line end. Each line end counts one line; the
    // last line of a file without a final line end is returned but not
    // counted. A byte 0 ends the call early without counting a line; the
    // next call continues after it. A byte read ahead past a lone line end is
    // held as the push-back byte and starts the next call (in AnyLineEnd a
    // second CR is held as LF, so CR CR gives one empty line).
    void readLine(String& line, LineEnd mode = AnyLineEnd);

    // Copies the next bytes of the file, at most n, into to (a byte that
    // readLine read ahead comes first); fewer only when the data end.
    uint32_t read(char* to, uint32_t n);
    // For a reader opened with openDirect: copies at most n bytes of the file
    // from offset on into to, leaving the read position where it is; fewer
    // at the end of the file or when a read fails (the caller tells the two
    // apart by the file size). Several threads may call it at once.
    uint32_t readAt(uint64_t offset, char* to, uint32_t n) const;
    // readAt in parts of a megabyte side by side on the job's threads: the
    // copies out of the system's file cache are most of reading a cached
    // file, and one thread alone makes them at a fraction of the memory's
    // speed. How many bytes came, in order from the first.
    uint32_t readAtInParts(uint64_t offset, char* to, uint32_t n) const;

    // Set after a failed open, as the last byte is handed out, and when the
    // data stop early (read error, a file that shrank). It stays false while
    // readLine holds a read-ahead byte, so that a `while (!atEnd())` loop
    // also gets a last line that is that single byte.
    bool atEnd() const { return atEnd_ && !pushBackValid_; }
    // The file could not be opened (other than for being empty) or not be
    // read in full. Callers test it once atEnd is set.
    bool hasError() const;
    uint32_t lineCount() const { return lineCount_; }
    uint64_t bytesConsumed() const { return consumedBefore_ + pos_; }
    uint64_t fileSize() const { return fileSize_; }

    // The byte readLine read ahead; a caller that reads on with getByte takes
    // it first.
    bool hasPushBack() const { return pushBackValid_; }
    char takePushBack() {
        pushBackValid_ = false;
        return pushBack_;
    }

    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

private:
    class ReadThread : public Thread {
    public:
        explicit ReadThread(FileReader* owner) : owner_(owner) {}
        void run() override { owner_->fillBuffers(); }

    private:
        FileReader* owner_;
    };

    bool openPath(const WString& path, bool direct);
    bool openFile(const char* path, bool direct);
    bool start(int fd);
    void fillBuffers();
    bool nextBuffer();
    char getByteFromNextBuffer();
    void noteBufferDrained() {
        if (consumedBefore_ + currentLength_ == fileSize_)
            atEnd_ = true;
    }
    void endAfterCr(LineEnd mode);
    void endAfterLf(LineEnd mode);
    // The next byte for line-end pairing; false when no byte is left.
    bool readAhead(char& byte);
    void hold(char byte) {
        pushBack_ = byte;
        pushBackValid_ = true;
    }

    // Caller side.
    const char* currentData_ = nullptr;
    uint32_t currentLength_ = 0;
    uint32_t pos_ = 0;
    int current_ = -1;
    uint64_t consumedBefore_ = 0;
    uint32_t lineCount_ = 0;
    bool atEnd_ = true;
    bool pushBackValid_ = false;
    char pushBack_ = 0;
    bool errorReported_ = false;
    bool openFailed_ = false;
    bool direct_ = false;

    // Shared with the reader thread under mutex_.
    mutable std::mutex mutex_;
    FileBuffer buffers_[2];
    uint32_t nextSequence_ = 0;
    uint64_t bytesRead_ = 0;
    bool finished_ = false;
    bool stop_ = false;
    bool readError_ = false;

    int fd_ = -1;
    uint64_t fileSize_ = 0;
    Semaphore dataReady_{1};
    Semaphore bufferFreed_{1};
    ReadThread thread_{this};
};
