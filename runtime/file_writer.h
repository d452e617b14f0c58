// Writes a file through two 1 MB buffers that a thread of its own empties,
// so that formatting on the caller's side overlaps with the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/file_buffer.h"
#include "runtime/thread.h"

class WString;

class FileWriter {
public:
    FileWriter();
    explicit FileWriter(const WString& path);
    // Closes the file when close was not called.
    ~FileWriter();

    // Creates or truncates the file and starts the writer thread. A file that
    // this call creates gets mode 0644 whatever the umask; an existing file
    // keeps its mode. A failure leaves the writer stopped.
    bool open(const WString& path);
    bool openUtf8(const char* path);

    // Appends one byte; does nothing while the writer is stopped.
    void put(char byte) {
        if (fill_ < FileBuffer::Size) {
            currentData_[fill_++] = byte;
            if (fill_ == FileBuffer::Size)
                handOver();
            return;
        }
        putIntoNextBuffer(byte);
    }
    void put(const char* bytes, size_t count);

    // Writes everything still buffered, ends the thread and closes the file.
    // True only when every byte put since the open reached the file. Calling
    // it again returns the same answer.
    bool close();

    // True before a successful open, after close, and after a write error.
    bool isStopped() const { return stopped_; }
    // A write failed or was short (disk full, file size limit, ...).
    bool hasError() const;

    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

private:
    class WriteThread : public Thread {
    public:
        explicit WriteThread(FileWriter* owner) : owner_(owner) {}
        void run() override { owner_->drainBuffers(); }

    private:
        FileWriter* owner_;
    };

    void drainBuffers();
    void handOver();
    bool nextBuffer();
    void putIntoNextBuffer(char byte);
    void stopPutting() {
        stopped_ = true;
        fill_ = FileBuffer::Size;
    }

    // Caller side. fill_ counts the bytes of the current buffer; it is held at
    // the buffer size while stopped, so put takes the slow path and drops.
    char* currentData_ = nullptr;
    uint32_t fill_ = FileBuffer::Size;
    int current_ = 0;
    bool stopped_ = true;
    bool open_ = false;
    bool closeResult_ = false;
    bool errorReported_ = false;

    // Shared with the writer thread under mutex_.
    mutable std::mutex mutex_;
    FileBuffer buffers_[2];
    uint32_t nextSequence_ = 0;
    bool closing_ = false;
    bool writeError_ = false;

    int fd_ = -1;
    Semaphore work_{1};
    Semaphore bufferFreed_{1};
    WriteThread thread_{this};
};
