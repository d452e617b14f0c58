/*
 * Checks how a ProgressRecord turns an operation and its current stage into two lines of text, and
 * which fields survive the calls that start, restart or reset them. The tests drive a local record
 * through its setters, then read the fields directly or through two helpers that format into a
 * stack buffer. An operation supplies the title line with its mesh numbers and a stage supplies
 * the stage line with its counters. The abort flags sit beside both and have lifetimes of their
 * own.
 */
#include "runtime/progress_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns a std::string copy of the stack buffer, so that EXPECT_EQ compares characters and not
// the addresses of two char arrays.
std::string titleLine(ProgressRecord& record) {
    char line[256];
    record.formatTitleLine(line, sizeof line);
    return line;
}

std::string stageLine(ProgressRecord& record) {
    char line[256];
    record.formatStageLine(line, sizeof line);
    return line;
}

}  // namespace

TEST(ProgressRecord, ResetClearsEverythingButNow) {
    ProgressRecord record;
    record.startOperation("Building hierarchy...", "Simplifying mesh %u of %u", 3);
    record.setMeshIndex(2);
    record.startStage("Reducing vertices", makeTag("SmSm"), "%s: %u of %u done", 100);
    record.allowAbort();
    record.setDone(50);
    record.requestAbort();
    record.markAborted();
    record.now = {123, 456};
    record.stepStartTime = {1, 0};

    // Taken just before reset, so the difference below is zero or more only if reset wrote the
    // current time; the planted start of 1 s would make it hugely negative.
    const timeval before = currentTimeOfDay();
    record.reset();
    EXPECT_EQ(record.stepName, nullptr);
    EXPECT_EQ(record.stepFormat, nullptr);
    EXPECT_EQ(record.done, 0u);
    EXPECT_EQ(record.total, 0u);
    EXPECT_EQ(record.stageCode, 0u);
    EXPECT_EQ(record.title, nullptr);
    EXPECT_EQ(record.titleFormat, nullptr);
    EXPECT_EQ(record.meshIndex, 0u);
    EXPECT_EQ(record.meshCount, 0u);
    EXPECT_EQ(record.aborted, 0);
    EXPECT_EQ(record.abortRequested, 0);
    EXPECT_EQ(record.abortAllowed, 0);
    EXPECT_GE(secondsBetween(before, record.stepStartTime), 0.0);
    EXPECT_EQ(record.now.tv_sec, 123);
    EXPECT_EQ(record.now.tv_usec, 456);
    EXPECT_EQ(titleLine(record), "Processing...");
    EXPECT_EQ(stageLine(record), "Initializing...");
}

// abortAllowed is the flag a stage start clears here: it is still 1 after restartStage and 0 after
// the next startStage.
TEST(ProgressRecord, StageStartClearsAbortAndCountersAndSecondPassKeepsTexts) {
    ProgressRecord record;
    record.startStage("Analyzing vertices", makeTag("SmA1"), "%s: %u of %u done", 2048);
    record.allowAbort();
    record.setDone(1024);
    EXPECT_EQ(stageLine(record), "Analyzing vertices: 1024 of 2048 done");

    // The second pass restarts the clock and the counter, keeps the rest.
    record.stepStartTime = {1, 0};
    record.restartStage(makeTag("SmA2"));
    EXPECT_EQ(record.stageCode, makeTag("SmA2"));
    EXPECT_EQ(record.done, 0u);
    EXPECT_EQ(record.total, 2048u);
    EXPECT_EQ(record.abortAllowed, 1);
    EXPECT_GT(record.stepStartTime.tv_sec, 1);
    EXPECT_STREQ(record.stepName, "Analyzing vertices");

    // Any later stage start disables abort again and drops format and total.
    record.startStage("Reconstructing mesh", makeTag("SmHR"));
    EXPECT_EQ(record.abortAllowed, 0);
    EXPECT_EQ(record.stepFormat, nullptr);
    EXPECT_EQ(record.total, 0u);
    EXPECT_EQ(record.done, 0u);
    EXPECT_EQ(record.stageCode, makeTag("SmHR"));
    EXPECT_EQ(stageLine(record), "Reconstructing mesh");
}

TEST(ProgressRecord, TitleAndStageLinesFollowTheirFallbacks) {
    ProgressRecord record;
    record.startOperation("Importing input file...", nullptr, 0);
    EXPECT_EQ(titleLine(record), "Importing input file...");
    // A per-mesh format counts only with a mesh count.
    record.startOperation("Writing OBJ file...", "Writing mesh %u of %u to OBJ file...", 0);
    EXPECT_EQ(titleLine(record), "Writing OBJ file...");
    record.startOperation("Writing OBJ file...", "Writing mesh %u of %u to OBJ file...", 4);
    record.setMeshIndex(1);
    EXPECT_EQ(titleLine(record), "Writing mesh 1 of 4 to OBJ file...");

    // A format without a total shows the bare stage text.
    record.startStage("Reading input file", makeTag("IOFR"), "%s: %u kB of %u kB done", 0);
    record.setDone(7);
    EXPECT_EQ(stageLine(record), "Reading input file");
    // setTotal leaves done at 7, so the same stage switches from the bare text to the counted form
    // once the total is no longer zero.
    record.setTotal(10);
    EXPECT_EQ(stageLine(record), "Reading input file: 7 kB of 10 kB done");

    // Eight bytes hold the seven letters of "Reading" and the terminating zero, so the longer line
    // is cut there and still ends properly.
    char tiny[8];
    record.formatStageLine(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Reading");
}

TEST(ProgressRecord, AbortRequestStaysVisibleUntilReset) {
    ProgressRecord record;
    EXPECT_FALSE(record.isAbortRequested());
    record.requestAbort();
    EXPECT_TRUE(record.isAbortRequested());
    record.markAborted();
    // A new stage leaves the aborted mark standing, so callers can still see it after the next
    // stage has begun.
    record.startStage("Reconstructing mesh", makeTag("SmHR"));
    EXPECT_TRUE(record.wasAborted());
    record.reset();
    EXPECT_FALSE(record.wasAborted());
    EXPECT_FALSE(record.isAbortRequested());
}
