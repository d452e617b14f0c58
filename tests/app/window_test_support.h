// What the window tests share: waiting for the event loop and the window,
// and small model files written into a test folder.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstdio>

#include "support/gui_wait.h"

namespace decimora_test {

// An nx x ny grid of quads as OBJ triangles, without its last `dropped`
// faces; false when the file cannot be written.
inline bool writeGridObj(const QString& path, std::uint32_t nx, std::uint32_t ny, std::uint32_t dropped = 0) {
    std::FILE* out = std::fopen(path.toLocal8Bit().constData(), "w");
    if (!out)
        return false;
    bool ok = true;
    for (std::uint32_t y = 0; y <= ny; ++y)
        for (std::uint32_t x = 0; x <= nx; ++x)
            ok = ok && std::fprintf(out, "v %u %u 0\n", x, y) > 0;
    const std::uint64_t faces = 2ull * nx * ny - dropped;
    std::uint64_t written = 0;
    for (std::uint32_t y = 0; y < ny; ++y)
        for (std::uint32_t x = 0; x < nx; ++x) {
            const std::uint32_t a = y * (nx + 1) + x + 1, b = a + 1, c = a + nx + 1, d = c + 1;
            if (written++ < faces)
                ok = ok && std::fprintf(out, "f %u %u %u\n", a, b, d) > 0;
            if (written++ < faces)
                ok = ok && std::fprintf(out, "f %u %u %u\n", a, d, c) > 0;
        }
    return std::fclose(out) == 0 && ok;
}

}  // namespace decimora_test
