// Throughput of FileReader::readLine and FileWriter::put over a generated
// text file (500 MB unless DECIMORA_BENCH_MB says otherwise), beside `wc -l`
// on the same file in the same run. The files live in /tmp and are removed
// at the end.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "runtime/file_reader.h"
#include "runtime/file_writer.h"
#include "runtime/string.h"

namespace {

// The paths and size shared by the benchmarks: main sets both paths and generateInput sets gBytes
// before any benchmark runs, and the benchmarks only read them.
std::string gInput;
std::string gOutput;
uint64_t gBytes = 0;

// OBJ-like text: vertex, normal and face lines of typical lengths.
bool generateInput(uint64_t bytes) {
    FILE* file = std::fopen(gInput.c_str(), "wb");
    if (file == nullptr)
        return false;
    static char block[1 << 20];
    uint64_t written = 0;
    uint32_t x = 12345;
    // The size is checked between blocks only, so the file ends on a whole line and overshoots the
    // request by less than one block; gBytes therefore takes the count written, not the one asked
    // for.
    while (written < bytes) {
        size_t used = 0;
        // Each snprintf may use 64 bytes, so a line starts only while that many remain. The
        // longest line, a face with six five-digit numbers, takes 38 characters, so none is
        // truncated and n is its true length.
        while (used + 64 < sizeof block) {
            // A linear congruential step modulo 2^32 from a fixed seed, so the same size gives the
            // same text in each run.
            x = x * 1664525u + 1013904223u;
            const unsigned k = x >> 8;
            int n;
            // The top two bits choose the kind of line: 0 and 1 give a vertex, 2 a normal and 3 a
            // face.
            switch (x >> 30) {
                case 0:
                case 1:
                    n = std::snprintf(block + used, 64, "v %u.%06u -%u.%06u %u.%06u\n", k % 100, k % 999983,
                                      k % 37, k % 999979, k % 11, k % 999961);
                    break;
                case 2:
                    n = std::snprintf(block + used, 64, "vn 0.%06u -0.%06u 0.%06u\n", k % 999983, k % 999979,
                                      k % 999961);
                    break;
                default:
                    n = std::snprintf(block + used, 64, "f %u/%u %u/%u %u/%u\n", k % 99991, k % 99989,
                                      k % 99971, k % 99961, k % 99929, k % 99923);
                    break;
            }
            used += static_cast<size_t>(n);
        }
        if (std::fwrite(block, 1, used, file) != used) {
            std::fclose(file);
            return false;
        }
        written += used;
    }
    gBytes = written;
    // Buffered data may reach the disk only here, so a failed close counts as a failed generation.
    return std::fclose(file) == 0;
}

void BM_WcL(benchmark::State& state) {
    // The timing includes starting the shell and wc, as system() runs the whole command in each
    // iteration.
    const std::string command = "wc -l < '" + gInput + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("wc -l failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBytes));
}

void BM_ReadLine(benchmark::State& state) {
    uint64_t lines = 0;
    for (auto _ : state) {
        FileReader reader;
        if (!reader.openUtf8(gInput.c_str()))
            state.SkipWithError("open failed");
        String line;
        while (!reader.atEnd()) {
            reader.readLine(line);
            // Keeps the compiler from dropping the line's text as unused.
            benchmark::DoNotOptimize(line.chars());
        }
        lines = reader.lineCount();
    }
    state.counters["lines"] = static_cast<double>(lines);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBytes));
}

void BM_FileWriterPut(benchmark::State& state) {
    const char pattern[] = "v 12.345678 -0.123456 7.654321\n";
    for (auto _ : state) {
        FileWriter writer;
        if (!writer.openUtf8(gOutput.c_str()))
            state.SkipWithError("open failed");
        // The array has 32 bytes, 31 characters and the terminating zero, so the mask stays in
        // bounds: i = 31 writes the zero byte and i = 32 starts again at 'v'.
        for (uint64_t i = 0; i < gBytes; ++i)
            writer.put(pattern[i & 31]);
        if (!writer.close())
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gBytes));
}

// Wall time is needed because wc works in a child process, whose processor time is not this
// thread's. UseRealTime and Iterations(3) also add the "/iterations:3/real_time" suffix that main
// looks up.
BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FileWriterPut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeps each benchmark's throughput for the closing comparison line.
class ThroughputReporter : public benchmark::ConsoleReporter {
public:
    // Stores each rate in units of 2^20 bytes per second, then passes the runs on so that the
    // usual console table still appears.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end())
                mbPerSecond[run.benchmark_name()] = found->second / 1048576.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> mbPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
    const char* mb = std::getenv("DECIMORA_BENCH_MB");
    // Unset, zero, negative or non-numeric values fall back to 500.
    const uint64_t megabytes =
        mb != nullptr && std::atoi(mb) > 0 ? static_cast<uint64_t>(std::atoi(mb)) : 500;
    // The process id keeps the files of simultaneous runs apart.
    const std::string stem = "/tmp/decimora-bench-" + std::to_string(getpid());
    gInput = stem + "-lines.txt";
    gOutput = stem + "-out.txt";
    if (!generateInput(megabytes << 20)) {
        std::fprintf(stderr, "cannot generate %s\n", gInput.c_str());
        std::remove(gInput.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::remove(gInput.c_str());
    std::remove(gOutput.c_str());

    // These keys must match the registered names with their suffixes; a benchmark left out by a
    // filter has no entry, and its part of the closing line is omitted.
    const auto wc = reporter.mbPerSecond.find("BM_WcL/iterations:3/real_time");
    const auto rl = reporter.mbPerSecond.find("BM_ReadLine/iterations:3/real_time");
    const auto put = reporter.mbPerSecond.find("BM_FileWriterPut/iterations:3/real_time");
    if (wc != reporter.mbPerSecond.end() && rl != reporter.mbPerSecond.end()) {
        std::printf("\n%.0f MB file: wc -l %.0f MB/s, readLine %.0f MB/s (%.2f of wc -l)", gBytes / 1048576.0,
                    wc->second, rl->second, rl->second / wc->second);
        if (put != reporter.mbPerSecond.end())
            std::printf(", FileWriter::put %.0f MB/s", put->second);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
