// Header grammar and data passes of the PLY reader: see ply_reader.h. The
// mesh assembly is in ply_mesh_assembly.cpp.
#include "formats/ply_reader.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/message_log.h"
#include "formats/text_scan.h"
#include "runtime/file_reader.h"
#include "runtime/number_parser.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"

namespace {

// A declared record count: white space, a sign and decimal digits, as atoi
// reads them, but saturated at the 32-bit limits instead of overflowing.
std::int32_t parseCount(const char* c) {
    while (*c == ' ' || (*c >= '\t' && *c <= '\r'))
        ++c;
    bool negative = false;
    if (*c == '+' || *c == '-')
        negative = *c++ == '-';
    std::int64_t value = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        if (value <= std::int64_t(INT_MAX) + 1)
            value = value * 10 + (*c - '0');
    }
    if (negative)
        return value > std::int64_t(INT_MAX) + 1 ? INT_MIN : std::int32_t(-value);
    return value > INT_MAX ? INT_MAX : std::int32_t(value);
}

struct TypeName {
    const char* name;
    std::uint32_t type;
};

// In the order of comparison: "float32" before "float", "int8" before "int".
constexpr TypeName typeNames[] = {
    {"char", PlyInt8},     {"double", PlyFloat64}, {"float32", PlyFloat32}, {"float64", PlyFloat64},
    {"float", PlyFloat32}, {"int8", PlyInt8},      {"int16", PlyInt16},     {"int32", PlyInt32},
    {"int", PlyInt32},     {"short", PlyInt16},    {"uint8", PlyUInt8},     {"uchar", PlyUInt8},
    {"uint16", PlyUInt16}, {"ushort", PlyUInt16},  {"uint32", PlyUInt32},   {"uint", PlyUInt32},
};

// Binary reads go through the byte readLine may have read ahead after the
// header's last line, so that it is the first byte of the data.
bool readBytes(FileReader& reader, std::uint8_t* out, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (reader.hasPushBack()) {
            out[i] = std::uint8_t(reader.takePushBack());
        } else {
            if (reader.atEnd())
                return false;
            out[i] = std::uint8_t(reader.getByte());
        }
    }
    return true;
}

bool skipBytes(FileReader& reader, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        if (reader.hasPushBack()) {
            reader.takePushBack();
        } else {
            if (reader.atEnd())
                return false;
            reader.getByte();
        }
    }
    return true;
}

// Bytes of the data not yet handed out (a held read-ahead byte included).
std::uint64_t bytesLeft(const FileReader& reader) {
    const std::uint64_t consumed = reader.bytesConsumed();
    const std::uint64_t held = reader.hasPushBack() ? 1 : 0;
    return (consumed < reader.fileSize() ? reader.fileSize() - consumed : 0) + held;
}

std::uint64_t position(const FileReader& reader) {
    return reader.bytesConsumed() - (reader.hasPushBack() ? 1 : 0);
}

std::uint64_t readUnsigned(const std::uint8_t* p, std::uint32_t width, bool bigEndian) {
    std::uint64_t value = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        const std::uint32_t k = bigEndian ? i : width - 1 - i;
        value = (value << 8) | p[k];
    }
    return value;
}

// x rounded to single precision; a double beyond its range becomes an
// infinity of its sign (converting it to float directly is undefined).
double toSinglePrecision(double x) {
    if (std::fabs(x) <= double(std::numeric_limits<float>::max()) || x != x)
        return double(float(x));
    return std::copysign(std::numeric_limits<double>::infinity(), x);
}

// One value of a known type, widened to double.
double readValue(const std::uint8_t* p, std::uint32_t type, bool bigEndian) {
    const std::uint64_t bits = readUnsigned(p, plyTypeSize(type), bigEndian);
    switch (type) {
        case PlyInt8:
            return std::int8_t(bits);
        case PlyUInt8:
            return std::uint8_t(bits);
        case PlyInt16:
            return std::int16_t(bits);
        case PlyUInt16:
            return std::uint16_t(bits);
        case PlyInt32:
            return std::int32_t(bits);
        case PlyUInt32:
            return std::uint32_t(bits);
        case PlyFloat32: {
            const std::uint32_t word = std::uint32_t(bits);
            float f;
            std::memcpy(&f, &word, 4);
            return f;
        }
        case PlyFloat64: {
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        default:
            return 0;
    }
}

// Width of a list count of the type; 0 when it has no integer width.
std::uint32_t countWidth(std::uint32_t type) {
    return type >= PlyInt8 && type <= PlyUInt32 ? plyTypeSize(type) : 0;
}

template <class Position>
Position makePosition(double x, double y, double z) {
    return Position{static_cast<decltype(Position::x)>(x), static_cast<decltype(Position::x)>(y),
                    static_cast<decltype(Position::x)>(z)};
}

}  // namespace

std::uint32_t plyTypeSize(std::uint32_t type) {
    static constexpr std::uint8_t sizes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
    return type < sizeof sizes ? sizes[type] : 0;
}

template <class Real>
PlyReader<Real>::PlyReader(MessageSink* sink, ProgressRecord* progress) : sink(sink), progress(progress) {
    messageCounts.resize(PlyMessageCount, 0);
}

template <class Real>
PlyReader<Real>::~PlyReader() {
    clearElements();
}

template <class Real>
void PlyReader<Real>::clearElements() {
    while (elements) {
        PlyElement* next = elements->next;
        delete elements;
        elements = next;
    }
    vertexElement = nullptr;
    faceElement = nullptr;
}

template <class Real>
void PlyReader<Real>::report(std::uint16_t number) {
    if (!sink)
        return;
    if (number < messageCounts.count() && messageCounts[number]++ >= 10)
        return;
    sink->report(number, dataLine, 0);
}

template <class Real>
void PlyReader<Real>::reportPath(std::uint16_t number, const char32_t* path) {
    if (!sink)
        return;
    if (number < messageCounts.count() && messageCounts[number]++ >= 10)
        return;
    sink->reportWString(number, 0, path, 0);
}

template <class Real>
void PlyReader<Real>::startStage(const char* name, std::uint32_t code, std::int32_t total) {
    if (progress)
        progress->startStage(name, code, "%s: %u of %u done", total > 0 ? std::uint32_t(total) : 0);
}

template <class Real>
void PlyReader<Real>::publish(std::uint32_t done) {
    if (progress)
        progress->setDone(done);
}

template <class Real>
std::uint32_t PlyReader<Real>::parsePropertyType(const char*& cursor) {
    for (const TypeName& t : typeNames) {
        if (takePrefix(cursor, t.name))
            return t.type;
    }
    return PlyUnknown;
}

template <class Real>
std::uint32_t PlyReader<Real>::parsePropertyName(const String& name) {
    if (name == "x")
        return PlyNameX;
    if (name == "vertex_indices")
        return PlyNameVertexIndices;
    return PlyNameOther;
}

template <class Real>
void PlyReader<Real>::parseProperty(const char* cursor, PlyProperty& property) {
    cursor = skipBlanks(cursor);
    const bool list = takePrefix(cursor, "list");
    if (list) {
        cursor = skipBlanks(cursor);
        property.countType = parsePropertyType(cursor);
        cursor = skipBlanks(cursor);
    }
    property.itemType = parsePropertyType(cursor);
    cursor = skipBlanks(cursor);
    property.name = String(cursor);
    property.nameClass = parsePropertyName(property.name);
    if (list && (property.itemType == PlyInt32 || property.itemType == PlyUInt32) &&
        property.countType == PlyUInt8 && property.nameClass == PlyNameVertexIndices)
        property.fastIndexList = 1;
    if (property.itemType == PlyUnknown || (list && property.countType == PlyUnknown))
        report(PlyInvalidPropertyType);
}

template <class Real>
bool PlyReader<Real>::readHeaderAndData(const char32_t* path) {
    FileReader reader{WString(path)};
    if (reader.atEnd()) {
        reportPath(PlyCannotOpen, path);
        return false;
    }
    std::uint32_t nameStart = 0;
    for (std::uint32_t i = 0; path[i]; ++i) {
        if (path[i] == U'/' || path[i] == U'\\')
            nameStart = i + 1;
    }
    if (!WString(path + nameStart).toUtf8(fileName))
        fileName = String();

    // Every header line ends strictly at one LF, CR LF or lone CR: the line
    // after which the binary data begin must not take a data byte with it.
    String line;
    reader.readLine(line, FileReader::StrictLineEnd);
    if (!(line == "ply")) {
        reportPath(PlyInvalidFile, path);
        return false;
    }

    PlyElement* current = nullptr;
    PlyElement** tail = &elements;
    for (;;) {
        if (reader.atEnd()) {
            // No "end_header": there is no data to read.
            reportPath(reader.hasError() ? PlyCannotOpen : PlyInvalidFile, path);
            return false;
        }
        reader.readLine(line, FileReader::StrictLineEnd);
        const char* c = skipBlanks(line.chars());
        if (*c == 0 || takePrefix(c, "comment"))
            continue;
        if (takePrefix(c, "end_header"))
            break;
        if (takePrefix(c, "element")) {
            c = skipBlanks(c);
            PlyElement* element = new PlyElement;
            if (!element)
                return false;
            if (takePrefix(c, "vertex")) {
                element->name = String("vertex");
                vertexElement = element;
            } else if (takePrefix(c, "face")) {
                element->name = String("face");
                faceElement = element;
            } else if (takePrefix(c, "edge")) {
                element->name = String("edge");
            } else {
                const char* end = c;
                while (*end && !isBlank(*end))
                    ++end;
                element->name = String(c, std::int32_t(end - c));
                c = end;
            }
            element->count = parseCount(c);
            *tail = element;
            tail = &element->next;
            current = element;
        } else if (takePrefix(c, "format")) {
            c = skipBlanks(c);
            if (takePrefix(c, "ascii")) {
                ascii = 1;
            } else if (takePrefix(c, "binary_little_endian")) {
                binaryLittleEndian = 1;
            } else if (takePrefix(c, "binary_big_endian")) {
                binaryBigEndian = 1;
            } else {
                reportPath(PlyInvalidFormat, path);
                return false;
            }
        } else if (takePrefix(c, "property")) {
            if (current) {
                if (!current->properties.append(PlyProperty()))
                    return false;
                parseProperty(c, current->properties.last());
            }
        }
    }

    if (ascii)
        readAsciiData(reader);
    else
        readBinaryData(reader);
    if (reader.hasError()) {
        // The data stopped before the end of the file; what was read is kept.
        reportPath(PlyCannotOpen, path);
    }
    return true;
}

template <class Real>
void PlyReader<Real>::findXToken() {
    PlyElement* v = vertexElement;
    std::uint32_t i = 0;
    while (i < v->properties.count() && v->properties[i].nameClass != PlyNameX)
        ++i;
    v->xToken = i;
}

template <class Real>
void PlyReader<Real>::findXOffset() {
    PlyElement* v = vertexElement;
    std::uint32_t offset = 0;
    for (const PlyProperty& p : v->properties) {
        if (p.nameClass == PlyNameX)
            break;
        offset += plyTypeSize(p.itemType);
    }
    v->xOffset = offset;
}

template <class Real>
bool PlyReader<Real>::readAsciiData(FileReader& reader) {
    if (reader.atEnd()) {
        report(PlyInvalidFile);
        return false;
    }
    String line;
    for (PlyElement* e = elements; e; e = e->next) {
        if (e->name == "vertex") {
            readAsciiVertices(reader);
        } else if (e->name == "face") {
            readAsciiFaces(reader);
        } else {
            for (std::int32_t i = 0; i < e->count && !reader.atEnd(); ++i) {
                do {
                    reader.readLine(line);
                    ++dataLine;
                } while (line.isEmpty() && !reader.atEnd());
            }
        }
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readAsciiVertices(FileReader& reader) {
    PlyElement* v = vertexElement;
    verticesRead = 0;
    findXToken();
    startStage("Reading ascii vertices", makeTag("IPAV"), v->count);
    String line;
    for (std::int32_t i = 0; i < v->count; ++i) {
        const char* c = nullptr;
        while (!reader.atEnd()) {
            reader.readLine(line);
            ++dataLine;
            c = skipBlanks(line.chars());
            if (*c)
                break;
            c = nullptr;
        }
        if (!c) {
            // The file ends before the declared vertices do: a count from
            // the header never makes vertices the file does not hold.
            report(PlyInvalidVertexCoordinates);
            return false;
        }
        for (std::uint32_t t = 0; t < v->xToken && *c; ++t) {
            while (*c && !isBlank(*c))
                ++c;
            c = skipBlanks(c);
        }
        double xyz[3] = {0, 0, 0};
        int parsed = 0;
        for (; parsed < 3; ++parsed) {
            const char* end = c;
            const double value = parseReal(c, &end);
            // Coordinates of a text file keep single precision; a number
            // beyond its range is as unreadable as a missing one.
            if (end == c || !(std::fabs(value) <= double(std::numeric_limits<float>::max())))
                break;
            xyz[parsed] = double(float(value));
            c = end;
        }
        if (!vertices.push(makePosition<Position>(xyz[0], xyz[1], xyz[2])))
            return false;
        if (parsed < 3)
            report(PlyInvalidVertexCoordinates);
        ++verticesRead;
        if ((reader.lineCount() & ProgressRecord::StrideMask) == 0)
            publish(verticesRead);
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readAsciiFaces(FileReader& reader) {
    PlyElement* f = faceElement;
    startStage("Reading ascii faces", makeTag("IPAF"), f->count);
    String line;
    for (std::int32_t i = 0; i < f->count; ++i) {
        polygon.clear();
        bool found = false;
        while (!reader.atEnd()) {
            reader.readLine(line);
            ++dataLine;
            if (!line.isEmpty()) {
                found = true;
                break;
            }
        }
        // A face line missing at the end of the file ends the stage as a
        // line without a number does.
        const char* c = line.chars();
        const char* end = c;
        const std::int32_t n = found ? parseInteger(c, &end) : 0;
        if (end == c) {
            report(PlyInvalidVertexCoordinates);
            return false;
        }
        std::int32_t stored = 0;
        for (std::int32_t k = 0; k < n; ++k) {
            c = end;
            const std::int32_t index = parseInteger(c, &end);
            if (end == c)
                break;
            if (polygon.append(index))
                ++stored;
        }
        if (n < 3 || stored < n) {
            report(PlyFaceTooSmall);
            return false;
        }
        addPolygon();
        if ((reader.lineCount() & ProgressRecord::StrideMask) == 0)
            publish(std::uint32_t(i + 1));
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::addPolygon() {
    const std::uint32_t n = polygon.count();
    for (std::uint32_t k = 0; k < n; ++k) {
        if (polygon[k] < 0 || std::uint32_t(polygon[k]) >= verticesRead) {
            report(PlyInvalidVertexIndex);
            return false;
        }
    }
    for (std::uint32_t k = 1; k + 1 < n; ++k) {
        const PlyTriangle t{std::uint32_t(polygon[0]), std::uint32_t(polygon[k]),
                            std::uint32_t(polygon[k + 1])};
        if (t.a == t.b || t.b == t.c || t.a == t.c) {
            report(PlyIdenticalIndices);
            return false;
        }
        if (!triangles.push(t))
            return false;
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readBinaryData(FileReader& reader) {
    if (reader.atEnd()) {
        report(PlyInvalidFile);
        return false;
    }
    for (PlyElement* e = elements; e; e = e->next) {
        if (e->name == "vertex") {
            if (!readBinaryVertices(reader))
                return false;
        } else if (e->name == "face") {
            if (!readBinaryFaces(reader))
                return false;
        } else {
            for (std::int32_t i = 0; i < e->count; ++i) {
                const std::uint64_t before = position(reader);
                for (const PlyProperty& p : e->properties) {
                    if (p.countType != PlyUnknown) {
                        skipBinaryList(reader, p);
                    } else if (!skipBytes(reader, plyTypeSize(p.itemType))) {
                        return false;
                    }
                }
                // A record that takes no byte leaves the stream where it was,
                // and so does every record after it.
                if (position(reader) == before)
                    break;
            }
        }
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readBinaryVertices(FileReader& reader) {
    PlyElement* v = vertexElement;
    std::uint32_t size = 0;
    for (const PlyProperty& p : v->properties)
        size += plyTypeSize(p.itemType);
    v->recordSize = size;
    findXOffset();
    verticesRead = 0;
    startStage("Reading binary vertices", makeTag("IPBV"), v->count);
    if (v->count < 1)
        return true;

    // Where x, y and z are: the x property and the two after it, each read
    // by its declared type when all three are scalars of a known type, else
    // twelve bytes at x as three floats.
    std::uint32_t types[3] = {PlyFloat32, PlyFloat32, PlyFloat32};
    std::uint32_t offsets[3] = {v->xOffset, v->xOffset + 4, v->xOffset + 8};
    std::uint32_t x = 0;
    while (x < v->properties.count() && v->properties[x].nameClass != PlyNameX)
        ++x;
    bool typed = x + 2 < v->properties.count();
    for (std::uint32_t k = 0; typed && k < 3; ++k) {
        const PlyProperty& p = v->properties[x + k];
        typed = p.countType == PlyUnknown && p.itemType != PlyUnknown;
    }
    if (typed) {
        std::uint32_t offset = v->xOffset;
        for (std::uint32_t k = 0; k < 3; ++k) {
            types[k] = v->properties[x + k].itemType;
            offsets[k] = offset;
            offset += plyTypeSize(types[k]);
        }
    } else if (std::uint64_t(v->xOffset) + 12 > size) {
        // No position inside the record: nothing to read for any vertex.
        report(PlyInvalidVertexCoordinates);
        return false;
    }

    Array<std::uint8_t> record;
    if (!record.resize(size))
        return false;
    const bool big = binaryBigEndian != 0;
    for (std::int32_t i = 0; i < v->count; ++i) {
        if (!readBytes(reader, record.data(), size))
            return false;
        double xyz[3];
        for (std::uint32_t k = 0; k < 3; ++k)
            xyz[k] = readValue(record.data() + offsets[k], types[k], big);
        // Only doubles read as doubles keep their precision, and only in a
        // double-precision reader; every other value is a float's worth.
        for (std::uint32_t k = 0; k < 3; ++k) {
            if (types[k] != PlyFloat64 || sizeof(Real) == sizeof(float))
                xyz[k] = toSinglePrecision(xyz[k]);
        }
        if (!vertices.push(makePosition<Position>(xyz[0], xyz[1], xyz[2])))
            return false;
        ++verticesRead;
        if ((verticesRead & ProgressRecord::StrideMask) == 0)
            publish(verticesRead);
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readListCount(FileReader& reader, std::uint32_t countType, std::uint32_t& count) {
    const std::uint32_t width = countWidth(countType);
    std::uint8_t bytes[8];
    const std::uint32_t read = width ? width : plyTypeSize(countType);
    // A float count is taken off the stream but not trusted as a count.
    if (!readBytes(reader, bytes, read) || width == 0)
        return false;
    const std::uint64_t value = readUnsigned(bytes, width, binaryBigEndian != 0);
    if (value >= 0x80000000u)
        return false;
    count = std::uint32_t(value);
    return true;
}

template <class Real>
bool PlyReader<Real>::skipBinaryList(FileReader& reader, const PlyProperty& property) {
    std::uint32_t count = 0;
    if (!readListCount(reader, property.countType, count))
        return false;
    const std::uint64_t bytes = std::uint64_t(count) * plyTypeSize(property.itemType);
    if (bytes > bytesLeft(reader)) {
        // Cannot be in the file: take the rest and stop there.
        skipBytes(reader, bytesLeft(reader));
        return false;
    }
    return skipBytes(reader, bytes);
}

template <class Real>
bool PlyReader<Real>::readIndexList(FileReader& reader, const PlyProperty& property) {
    std::uint32_t count = 0;
    if (!readListCount(reader, property.countType, count))
        return false;
    const std::uint32_t width = plyTypeSize(property.itemType);
    // The count is trusted only as far as the file can hold the items.
    if (std::uint64_t(count) * width > bytesLeft(reader))
        return false;
    if (!polygon.resize(count))
        return false;
    std::uint8_t item[2];
    const bool big = binaryBigEndian != 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!readBytes(reader, item, width))
            return false;
        const std::uint64_t bits = readUnsigned(item, width, big);
        switch (property.itemType) {
            case PlyInt8:
                polygon[k] = std::int8_t(bits);
                break;
            case PlyUInt8:
                polygon[k] = std::uint8_t(bits);
                break;
            case PlyInt16:
                polygon[k] = std::int16_t(bits);
                break;
            default:
                polygon[k] = std::uint16_t(bits);
                break;
        }
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readFastIndexList(FileReader& reader) {
    std::uint8_t n = 0;
    if (!readBytes(reader, &n, 1))
        return false;
    if (!polygon.resize(n))
        return false;
    if (n == 0)
        return true;
    if (!readBytes(reader, reinterpret_cast<std::uint8_t*>(polygon.data()), 4u * n))
        return false;
    if (binaryBigEndian) {
        for (std::int32_t& index : polygon)
            index = std::int32_t(__builtin_bswap32(std::uint32_t(index)));
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readBinaryFaces(FileReader& reader) {
    PlyElement* f = faceElement;
    startStage("Reading binary faces", makeTag("IPBF"), f->count);
    if (f->count <= 0)
        return true;
    for (std::int32_t i = 0; i < f->count; ++i) {
        const std::uint64_t before = position(reader);
        for (const PlyProperty& p : f->properties) {
            if (p.nameClass == PlyNameVertexIndices) {
                bool ok;
                if (p.fastIndexList) {
                    ok = readFastIndexList(reader);
                } else if (p.countType != PlyUnknown && p.itemType >= PlyInt8 && p.itemType <= PlyUInt16) {
                    ok = readIndexList(reader, p);
                } else {
                    ok = false;
                }
                if (!ok) {
                    report(PlyInvalidVertexIndex);
                    return false;
                }
                addPolygon();
            } else if (p.countType != PlyUnknown) {
                skipBinaryList(reader, p);
            } else if (!skipBytes(reader, plyTypeSize(p.itemType))) {
                return false;
            }
        }
        if (((i + 1) & ProgressRecord::StrideMask) == 0)
            publish(std::uint32_t(i + 1));
        // A record without a byte in the file adds nothing, and neither
        // would the rest of the declared count.
        if (position(reader) == before)
            break;
    }
    return true;
}

template class PlyReader<float>;
template class PlyReader<double>;
