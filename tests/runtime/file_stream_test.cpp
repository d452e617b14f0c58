/*
 * Runs FileReader and FileWriter on real files and checks the bytes, the end and error flags and
 * the result of close. Failures that are hard to provoke are made by replacing entries of the
 * global systemCalls table with the functions below, which count their calls in two shared
 * counters. A test has to reset the counter and set the entry before it opens the stream. The
 * fixture saves the table in SetUp and puts it back in TearDown, so a replacement does not reach
 * the next test. Sizes cluster around kMB, the amount one read or write call moves here when
 * nothing limits it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/file_reader.h"
#include "runtime/file_writer.h"
#include "runtime/string.h"
#include "runtime/system_calls.h"
#include "support/support.h"

namespace {

constexpr size_t kMB = 0x100000;

// The same size and seed give the same bytes, so a test can rebuild its expectation. The top byte
// of the state is used because the low bits of such a generator repeat after a few steps.
std::vector<char> patternBytes(size_t size, uint32_t seed = 1) {
    std::vector<char> bytes(size);
    uint32_t x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

void writeFile(const std::string& path, const std::vector<char>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // An empty vector may have a null data pointer, so fwrite is skipped; opening with "wb" has
    // already made the empty file.
    if (!bytes.empty()) {
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    }
    std::fclose(file);
}

// A file that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<char> readFile(const std::string& path) {
    std::vector<char> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return bytes;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
    return bytes;
}

// A reader that blocks for good must fail the test in seconds rather than
// hang the suite: SIGALRM ends the process.
class Watchdog {
public:
    // A process has a single alarm, so a second Watchdog alive at the same time would replace the
    // first, and the end of either would cancel it.
    explicit Watchdog(unsigned seconds) { alarm(seconds); }
    ~Watchdog() { alarm(0); }
};

class FileStreamTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = decimora_test::makeTempDir();
        ASSERT_FALSE(dir_.empty());
        saved_ = systemCalls;
    }
    void TearDown() override {
        // Runs also when an ASSERT has left the test early. The streams local to the test body are
        // already destroyed by then, so they ran with the replaced calls to their end.
        systemCalls = saved_;
        std::string command = "rm -rf '" + dir_ + "'";
        (void)std::system(command.c_str());
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }

    std::string dir_;
    SystemCalls saved_;
};

// Injected system-call behaviour for the stream threads.
std::atomic<int> readCalls{0};
// Atomic because a stream may make its system calls on its own thread while the test body resets
// or reads the count.
std::atomic<int> writeCalls{0};

// The count is compared before it is raised: the first call sees 0 and really reads, later ones
// fail with EIO. Without a reset of readCalls to 0 even the first call would fail.
ssize_t readFailingAfterOneBlock(int fd, void* data, size_t size) {
    if (readCalls++ >= 1) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, data, size);
}

// Every other call is interrupted, and the others deliver at most 1000 bytes.
ssize_t readInterrupted(int fd, void* data, size_t size) {
    // Calls 0, 2, 4 and so on fail with EINTR, so a caller that gives up on the first interruption
    // gets no data at all.
    if (readCalls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::read(fd, data, size < 1000 ? size : 1000);
}

ssize_t writeInterrupted(int fd, const void* data, size_t size) {
    if (writeCalls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    return ::write(fd, data, size < 1000 ? size : 1000);
}

// pthread_create reports an error by its return value and does not use errno, so the replacement
// does the same.
int failingThreadCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

ssize_t writeFailingAfterOneBlock(int fd, const void* data, size_t size) {
    if (writeCalls++ >= 1) {
        errno = EIO;
        return -1;
    }
    return ::write(fd, data, size);
}

// Reads the whole file with getByte, checking that atEnd turns true exactly
// with the last byte.
std::vector<char> readAllBytes(FileReader& reader, bool* atEndExact) {
    // Checks after every byte that atEnd agrees with the count of consumed bytes, so an end
    // reported too early is caught as well as one reported too late. For 17 bytes atEnd must be
    // false after the 16th and true after the 17th.
    std::vector<char> bytes;
    *atEndExact = true;
    // Bounded, so that a reader whose atEnd never turns true fails the test
    // instead of spinning.
    while (!reader.atEnd() && bytes.size() <= reader.fileSize() + 1) {
        bytes.push_back(reader.getByte());
        if (reader.atEnd() != (reader.bytesConsumed() == reader.fileSize()))
            *atEndExact = false;
    }
    return bytes;
}

}  // namespace

TEST_F(FileStreamTest, ReaderReturnsEveryByteAndSetsAtEndExactlyAtTheEnd) {
    // One byte, a short file, both sides of one full block, and three blocks with a short rest.
    for (size_t size : {size_t{1}, size_t{17}, kMB - 1, kMB, kMB + 1, 3 * kMB + 17}) {
        const std::vector<char> bytes = patternBytes(size, static_cast<uint32_t>(size));
        writeFile(path("in.bin"), bytes);
        FileReader reader;
        ASSERT_TRUE(reader.openUtf8(path("in.bin").c_str())) << size;
        EXPECT_FALSE(reader.atEnd());
        EXPECT_EQ(reader.fileSize(), size);
        bool exact = false;
        const std::vector<char> got = readAllBytes(reader, &exact);
        EXPECT_TRUE(exact) << size;
        EXPECT_TRUE(got == bytes) << size;
        EXPECT_FALSE(reader.hasError()) << size;
        EXPECT_EQ(reader.bytesConsumed(), size);
        EXPECT_EQ(reader.getByte(), 0);  // past the end: harmless
    }
}

TEST_F(FileStreamTest, ReaderRefusesWhatIsNotARegularNonEmptyFile) {
    // Opening a FIFO for reading normally blocks until a writer appears, and here none does.
    const Watchdog watchdog(20);
    writeFile(path("empty.obj"), {});
    ASSERT_EQ(mkdir(path("dir.obj").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("fifo.obj").c_str(), 0644), 0);
    struct Case {
        std::string file;
        // An empty file is refused without an error, while the others set the error flag; a caller
        // can tell "nothing to read" from "could not read".
        bool error;
    };
    const Case cases[] = {
        {path("empty.obj"), false},
        {path("dir.obj"), true},
        {path("fifo.obj"), true},  // must not block waiting for a writer
        {path("missing.obj"), true},
    };
    for (const Case& c : cases) {
        FileReader reader;
        EXPECT_FALSE(reader.openUtf8(c.file.c_str())) << c.file;
        EXPECT_TRUE(reader.atEnd()) << c.file;
        EXPECT_EQ(reader.hasError(), c.error) << c.file;
        EXPECT_EQ(reader.getByte(), 0);
    }
}

TEST_F(FileStreamTest, ReadErrorEndsTheDataWithTheErrorFlag) {
    const Watchdog watchdog(20);
    writeFile(path("in.bin"), patternBytes(3 * kMB));
    readCalls = 0;
    systemCalls.read = readFailingAfterOneBlock;
    testing::internal::CaptureStderr();
    FileReader reader;
    ASSERT_TRUE(reader.openUtf8(path("in.bin").c_str()));
    bool exact = false;
    const std::vector<char> got = readAllBytes(reader, &exact);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.hasError());
    // The reader learns of the failure only when getByte asks for the second block. That call
    // returns 0, which readAllBytes stores, and atEnd is true afterwards.
    EXPECT_EQ(got.size(), kMB + 1);  // one block, then the 0 of the failed fetch
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Critical error reading file"), std::string::npos);
}

TEST_F(FileStreamTest, FileThatShrinksWhileReadEndsWithTheErrorFlag) {
    const Watchdog watchdog(20);
    writeFile(path("in.bin"), patternBytes(3 * kMB));
    testing::internal::CaptureStderr();
    FileReader reader;
    ASSERT_TRUE(reader.openUtf8(path("in.bin").c_str()));
    // The size was taken at open, so the reader still expects 3 kMB. How much it had fetched
    // before the cut depends on timing, so the test fixes no byte count.
    ASSERT_EQ(truncate(path("in.bin").c_str(), 1000), 0);
    bool exact = false;
    readAllBytes(reader, &exact);
    // Ends the capture; the message itself is not checked here.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.hasError());
    EXPECT_LT(reader.bytesConsumed(), reader.fileSize());
}

TEST_F(FileStreamTest, InterruptedAndPartialReadsAndWritesAreResumed) {
    // At 1000 bytes a call this takes at least 1054 successful calls in each direction, with an
    // interruption before each, and crosses a block boundary.
    const std::vector<char> bytes = patternBytes(kMB + 5000, 7);
    readCalls = 0;
    writeCalls = 0;
    systemCalls.read = readInterrupted;
    systemCalls.write = writeInterrupted;
    FileWriter writer;
    ASSERT_TRUE(writer.openUtf8(path("out.bin").c_str()));
    for (char c : bytes)
        writer.put(c);
    // close must come before the reader opens the file, or the last buffered bytes could be
    // missing from it.
    EXPECT_TRUE(writer.close());
    FileReader reader;
    ASSERT_TRUE(reader.openUtf8(path("out.bin").c_str()));
    bool exact = false;
    EXPECT_TRUE(readAllBytes(reader, &exact) == bytes);
    EXPECT_TRUE(exact);
    EXPECT_FALSE(reader.hasError());
}

TEST_F(FileStreamTest, WriterStoresEveryByteInOrder) {
    // Size 0 checks that a writer with nothing put still leaves an empty file and closes with
    // success.
    for (size_t size : {size_t{0}, size_t{1}, kMB, kMB + 1, 3 * kMB + 17}) {
        const std::vector<char> bytes = patternBytes(size, static_cast<uint32_t>(size) + 3);
        FileWriter writer;
        ASSERT_TRUE(writer.openUtf8(path("out.bin").c_str()));
        EXPECT_FALSE(writer.isStopped());
        for (char c : bytes)
            writer.put(c);
        EXPECT_TRUE(writer.close()) << size;
        EXPECT_TRUE(writer.close()) << size;  // a second close gives the same answer
        EXPECT_TRUE(writer.isStopped());
        writer.put('x');  // dropped after close
        EXPECT_TRUE(readFile(path("out.bin")) == bytes) << size;
    }
    // Bulk puts across buffer boundaries.
    const std::vector<char> bytes = patternBytes(2 * kMB + 333, 11);
    FileWriter writer;
    ASSERT_TRUE(writer.openUtf8(path("bulk.bin").c_str()));
    // The 27 pieces do not line up with kMB: the 14th covers offsets 1011101 to 1088877 and so
    // crosses the first boundary, and the last, of 75283 bytes, crosses the second.
    for (size_t at = 0; at < bytes.size(); at += 77777) {
        writer.put(bytes.data() + at, std::min<size_t>(77777, bytes.size() - at));
    }
    EXPECT_TRUE(writer.close());
    EXPECT_TRUE(readFile(path("bulk.bin")) == bytes);
}

TEST_F(FileStreamTest, WriterCreatesFilesWithMode0644AndKeepsAnExistingFilesMode) {
    // Under this mask a plain create with 0644 would give 0600. The expected 0644 therefore shows
    // that the writer sets the mode regardless of the mask.
    const mode_t oldMask = umask(077);
    {
        FileWriter writer;
        ASSERT_TRUE(writer.openUtf8(path("new.obj").c_str()));
        writer.put('a');
        EXPECT_TRUE(writer.close());
    }
    writeFile(path("private.obj"), patternBytes(10));
    ASSERT_EQ(chmod(path("private.obj").c_str(), 0600), 0);
    {
        FileWriter writer;
        ASSERT_TRUE(writer.openUtf8(path("private.obj").c_str()));
        writer.put('b');
        EXPECT_TRUE(writer.close());
    }
    umask(oldMask);
    struct stat status;
    ASSERT_EQ(stat(path("new.obj").c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(path("private.obj").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(path("private.obj")), std::vector<char>{'b'});  // truncated first
}

TEST_F(FileStreamTest, WriterThatCannotOpenStaysStopped) {
    ASSERT_EQ(mkdir(path("dir.obj").c_str(), 0755), 0);
    // One path exists but is a directory, the other lies in a directory that does not exist. Both
    // must leave a writer that ignores put and reports failure from close.
    for (const std::string& file : {path("dir.obj"), path("missing/x.obj")}) {
        FileWriter writer;
        EXPECT_FALSE(writer.openUtf8(file.c_str())) << file;
        EXPECT_TRUE(writer.isStopped());
        writer.put('x');
        EXPECT_FALSE(writer.close());
    }
}

TEST_F(FileStreamTest, StreamWhoseThreadCannotStartFailsToOpen) {
    writeFile(path("in.bin"), patternBytes(100));
    systemCalls.threadCreate = failingThreadCreate;
    testing::internal::CaptureStderr();
    FileReader reader;
    EXPECT_FALSE(reader.openUtf8(path("in.bin").c_str()));
    EXPECT_TRUE(reader.atEnd());
    EXPECT_TRUE(reader.hasError());
    FileWriter writer;
    EXPECT_FALSE(writer.openUtf8(path("out.bin").c_str()));
    EXPECT_TRUE(writer.isStopped());
    writer.put('x');
    EXPECT_FALSE(writer.close());
    testing::internal::GetCapturedStderr();
    // Restored in the middle of the test so that the same two objects can be opened again; a
    // failed open must not leave them unusable.
    systemCalls = saved_;
    // The same objects work once threads can start again.
    EXPECT_TRUE(reader.openUtf8(path("in.bin").c_str()));
    EXPECT_EQ(reader.fileSize(), 100u);
    EXPECT_TRUE(writer.openUtf8(path("out.bin").c_str()));
    writer.put('y');
    EXPECT_TRUE(writer.close());
}

TEST_F(FileStreamTest, WriteErrorMakesCloseFail) {
    writeCalls = 0;
    systemCalls.write = writeFailingAfterOneBlock;
    testing::internal::CaptureStderr();
    FileWriter writer;
    ASSERT_TRUE(writer.openUtf8(path("out.bin").c_str()));
    // Only the first of the four blocks can be stored. The puts after the failure must return
    // rather than wait for buffer space, and the flags must show the error before close is called.
    const std::vector<char> bytes = patternBytes(4 * kMB);
    for (char c : bytes)
        writer.put(c);
    EXPECT_TRUE(writer.isStopped());
    EXPECT_TRUE(writer.hasError());
    EXPECT_FALSE(writer.close());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Critical error writing file"), std::string::npos);
    EXPECT_EQ(readFile(path("out.bin")).size(), kMB);
}

TEST_F(FileStreamTest, FileSizeLimitMakesCloseFail) {
    // The limit applies to the child only; SIGXFSZ is ignored so that the
    // write fails with EFBIG instead of killing the child.
    const std::string file = path("limited.bin");
    // Signal handling and resource limits belong to a process, so a child takes them and the test
    // process keeps its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{100000, 100000};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(3);
        FileWriter writer;
        if (!writer.openUtf8(file.c_str()))
            _exit(4);
        for (int i = 0; i < 300000; ++i)
            writer.put('z');
        const bool closed = writer.close();
        // The exit status is 0 when close failed, which is the wanted result. _exit skips the exit
        // handlers and stdio buffers copied from the parent, which would otherwise run or be
        // written twice.
        _exit(closed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Fails if a signal ended the child, as SIGXFSZ would if it were not ignored.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: close reported success; 3, 4: setup failed";
    // The kernel stores the part that fits below the limit and fails only the write after it, so
    // exactly 100000 bytes remain.
    EXPECT_EQ(readFile(file).size(), 100000u);
}

TEST_F(FileStreamTest, DirectReaderReadsAtAnyOffsetFromSeveralThreads) {
    const std::vector<char> bytes = patternBytes(3 * kMB + 17);
    writeFile(path("in.bin"), bytes);
    WString name;
    ASSERT_TRUE(WString::fromUtf8(path("in.bin").c_str(), -1, name));
    FileReader direct;
    ASSERT_TRUE(direct.openDirect(name));
    // The second case runs from kMB - 3 to 3 kMB - 3 and crosses two block boundaries. The third
    // asks for 100 bytes where 17 are left, and the last two start at the end and beyond it, where
    // 0 is the answer.
    const struct {
        uint64_t offset;
        uint32_t size, expected;
    } cases[] = {{0, 100, 100}, {kMB - 3, 2 * kMB, 2 * kMB}, {3 * kMB, 100, 17}, {3 * kMB + 17, 5, 0}, {9 * kMB, 5, 0}};
    std::vector<std::vector<char>> got(std::size(cases));
    std::vector<std::thread> threads;
    for (size_t k = 0; k < std::size(cases); ++k) {
        got[k].assign(cases[k].size, 0);
        // k is captured by value because the loop changes it while the threads run. got has its
        // full size beforehand, so no element moves, and each thread touches only its own.
        threads.emplace_back([&, k] { got[k].resize(direct.readAt(cases[k].offset, got[k].data(), cases[k].size)); });
    }
    for (std::thread& t : threads)
        t.join();
    for (size_t k = 0; k < std::size(cases); ++k) {
        ASSERT_EQ(got[k].size(), cases[k].expected) << k;
        EXPECT_TRUE(std::equal(got[k].begin(), got[k].end(), bytes.begin() + std::ptrdiff_t(cases[k].offset))) << k;
    }
    // The position of read is left alone.
    char first[4];
    // Must return the first bytes of the file, although the threads have read at other offsets
    // through the same reader.
    EXPECT_EQ(direct.read(first, 4), 4u);
    EXPECT_TRUE(std::equal(first, first + 4, bytes.begin()));
    // A reader with its own thread and buffers has no positional reads.
    FileReader threaded;
    ASSERT_TRUE(threaded.open(name));
    EXPECT_EQ(threaded.readAt(0, first, 4), 0u);
}
