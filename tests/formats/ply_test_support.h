// Helpers of the PLY tests: byte builders for binary bodies and a run of the
// reader's header and data pass that collects what it stored and reported.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format_test_support.h"
#include "formats/ply_reader.h"

namespace ply_test {

constexpr std::uint16_t kPlyIndex = 3;

constexpr MessageCode ply(std::uint16_t number) {
    return makeMessageCode(kPlyIndex, number);
}

// Appends the bytes of value in little- or big-endian order.
template <class T>
void put(std::string& out, T value, bool big = false) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(char(bytes[big ? sizeof(T) - 1 - i : i]));
}

struct PlyRun {
    bool ok = false;
    std::vector<LoggedMessage> messages;
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<std::uint32_t, 3>> triangles;
    std::uint32_t verticesRead = 0;
    std::uint8_t ascii = 0, little = 0, big = 0;
    std::vector<std::u32string> paths;  // wide payloads, in report order
};

// window: the reader's data window in bytes, 0 for its own.
template <class Real>
PlyRun readBytes(const std::string& bytes, const std::string& name = "model.ply", std::uint32_t window = 0) {
    static const std::string dir = decimora_test::makeTempDir();
    const std::string path = writeFile(dir, name, bytes);
    MessageLog log;
    MessageSink sink(&log, kPlyIndex);
    PlyReader<Real> reader(&sink, nullptr);
    if (window > 0)
        reader.dataWindowBytes = window;
    PlyRun run;
    run.ok = reader.readHeaderAndData(widen(path).c_str());
    run.messages = messagesOf(log);
    for (const MessageRecord* r = log.first(); r; r = log.next(r)) {
        if (r->payload)
            run.paths.push_back(wideArgument(r));
    }
    reader.vertices.forEach([&](const auto& p) {
        run.vertices.push_back({double(p.x), double(p.y), double(p.z)});
    });
    reader.triangles.forEach([&](const PlyTriangle& t) { run.triangles.push_back({t.a, t.b, t.c}); });
    run.verticesRead = reader.verticesRead;
    run.ascii = reader.ascii;
    run.little = reader.binaryLittleEndian;
    run.big = reader.binaryBigEndian;
    return run;
}

using Triangles = std::vector<std::array<std::uint32_t, 3>>;
using Vertices = std::vector<std::array<double, 3>>;

}  // namespace ply_test
