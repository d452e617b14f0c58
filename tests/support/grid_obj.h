// Bumpy grids written as OBJ text: several named objects side by side, each
// nx x ny squares of two triangles over a gentle wave (so that every removal
// costs something), optionally split into runs of rows by material.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace decimora_test {

struct GridObject {
    std::string name;
    unsigned nx = 4, ny = 4;
    // Rows are shared out evenly among these, in order; none: no usemtl.
    std::vector<std::string> materials;
};

inline unsigned gridFaceCount(const GridObject& object) {
    return 2 * object.nx * object.ny;
}

// The objects one after the other along x, each 1.5 units right of the last;
// mtllib names a material library when not empty.
inline std::string gridObj(const std::vector<GridObject>& objects, const std::string& mtllib = {}) {
    std::string text;
    if (!mtllib.empty())
        text += "mtllib " + mtllib + "\n";
    char line[160];
    unsigned base = 1;
    double x0 = 0.0;
    for (const GridObject& object : objects) {
        text += "o " + object.name + "\n";
        for (unsigned j = 0; j <= object.ny; ++j)
            for (unsigned i = 0; i <= object.nx; ++i) {
                const double x = double(i) / object.nx, y = double(j) / object.ny;
                std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", x0 + x, y,
                              0.08 * std::sin(7.0 * x + 1.0) * std::cos(5.0 * y));
                text += line;
            }
        const unsigned runs = object.materials.empty() ? 1u : unsigned(object.materials.size());
        for (unsigned j = 0; j < object.ny; ++j) {
            const unsigned run = j * runs / object.ny;
            if (!object.materials.empty() && (j == 0 || (j - 1) * runs / object.ny != run))
                text += "usemtl " + object.materials[run] + "\n";
            for (unsigned i = 0; i < object.nx; ++i) {
                const unsigned a = base + j * (object.nx + 1) + i, b = a + 1, c = a + object.nx + 1,
                               d = c + 1;
                std::snprintf(line, sizeof line, "f %u %u %u\nf %u %u %u\n", a, b, d, a, d, c);
                text += line;
            }
        }
        base += (object.nx + 1) * (object.ny + 1);
        x0 += 1.5;
    }
    return text;
}

}  // namespace decimora_test
