// Header grammar and data passes of the PLY reader: see ply_reader.h. The
// mesh assembly is in ply_mesh_assembly.cpp.
#include "formats/ply_reader.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/message_log.h"
#include "formats/text_scan.h"
#include "runtime/file_reader.h"
#include "runtime/number_parser.h"
#include "runtime/parallel_work.h"
#include "runtime/progress_record.h"
#include "runtime/tag.h"
#include "runtime/text_lines.h"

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

}  // namespace

// The binary data through a buffer of a megabyte, refilled with
// FileReader::read, which hands out first the byte readLine may have read
// ahead after the header's last line, so that it is the first byte of the
// data. Records are handed out where they lie in the buffer.
class PlyBinaryInput {
public:
    PlyBinaryInput(FileReader& reader, std::uint32_t bufferBytes)
        : reader_(reader), bufferBytes_(bufferBytes > 0 ? bufferBytes : 1) {}

    // From now on the windows are read from offset on by positional reads of
    // direct, a reader of the same file opened with openDirect, the parts
    // of a big window side by side: the copies out of the system's file
    // cache are most of a binary file's reading, and one thread alone
    // makes them at a fraction of the memory's speed.
    void readAt(const FileReader* direct, std::uint64_t offset) {
        direct_ = direct;
        offset_ = offset;
    }

    // A positional read stopped before the end of the file.
    bool readFailed() const { return readFailed_; }

    // The next n bytes, consumed; null when the file holds fewer (what it
    // holds is then consumed).
    const std::uint8_t* take(std::uint32_t n) {
        if (fill_ - pos_ < n && !refill(n)) {
            handedOut_ += fill_ - pos_;
            pos_ = fill_;
            return nullptr;
        }
        const std::uint8_t* p = buffer_.data() + pos_;
        pos_ += n;
        handedOut_ += n;
        return p;
    }

    // Copies the next n bytes; false when the file holds fewer (those it
    // holds are consumed).
    bool read(std::uint8_t* out, std::uint64_t n) {
        while (n > 0) {
            if (pos_ == fill_ && !refill(1))
                return false;
            const std::uint64_t run = fill_ - pos_ < n ? fill_ - pos_ : n;
            std::memcpy(out, buffer_.data() + pos_, std::size_t(run));
            pos_ += std::uint32_t(run);
            handedOut_ += run;
            out += run;
            n -= run;
        }
        return true;
    }

    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (pos_ == fill_ && !refill(1))
                return false;
            const std::uint64_t run = fill_ - pos_ < n ? fill_ - pos_ : n;
            pos_ += std::uint32_t(run);
            handedOut_ += run;
            n -= run;
        }
        return true;
    }

    // Bytes of the data not yet handed out.
    std::uint64_t left() const {
        if (direct_)
            return (fill_ - pos_) + unreadAt();
        const std::uint64_t consumed = reader_.bytesConsumed();
        const std::uint64_t unread = consumed < reader_.fileSize() ? reader_.fileSize() - consumed : 0;
        return (fill_ - pos_) + unread + (reader_.hasPushBack() ? 1 : 0);
    }

    std::uint64_t position() const { return handedOut_; }

    // The bytes already in the buffer from the read position, handed out
    // without a refill: a caller that takes whole records from them in
    // bulk consumes what it took with advance.
    const std::uint8_t* buffered(std::uint32_t* available) const {
        *available = fill_ - pos_;
        return buffer_.data() + pos_;
    }

    void advance(std::uint32_t n) {
        pos_ += n;
        handedOut_ += n;
    }

private:
    std::uint64_t unreadAt() const {
        return offset_ < direct_->fileSize() && !readFailed_ ? direct_->fileSize() - offset_ : 0;
    }

    // Reads n bytes at offset_ into to, in parts side by side when they are
    // many; returns how many came, in order from the first.
    std::uint32_t readParts(std::uint8_t* to, std::uint32_t n) {
        const std::uint32_t got = direct_->readAtInParts(offset_, reinterpret_cast<char*>(to), n);
        offset_ += got;
        if (got < n)
            readFailed_ = true;
        return got;
    }

    // At least n bytes in the buffer from pos_; false when the file ends first.
    bool refill(std::uint32_t n) {
        const std::uint32_t kept = fill_ - pos_;
        // A window no larger than what is left of the file, so that a small
        // file does not fill a whole window's memory.
        const std::uint64_t left = this->left() - kept;
        const std::uint32_t window = left + kept < bufferBytes_ ? std::uint32_t(left + kept) : bufferBytes_;
        const std::uint32_t capacity = n > window ? n : window;
        // Sized without being filled: the file's bytes are read over it.
        if (buffer_.count() < capacity && !buffer_.resizeUnwritten(capacity))
            return false;
        std::memmove(buffer_.data(), buffer_.data() + pos_, kept);
        pos_ = 0;
        fill_ = kept;
        if (direct_) {
            const std::uint64_t wanted = buffer_.count() - kept < left ? buffer_.count() - kept : left;
            fill_ += readParts(buffer_.data() + kept, std::uint32_t(wanted));
        } else if (!reader_.atEnd()) {
            fill_ += reader_.read(reinterpret_cast<char*>(buffer_.data()) + kept, buffer_.count() - kept);
        }
        return fill_ >= n;
    }

    FileReader& reader_;
    const FileReader* direct_ = nullptr;
    std::uint64_t offset_ = 0;
    bool readFailed_ = false;
    std::uint32_t bufferBytes_;
    Array<std::uint8_t> buffer_;
    std::uint32_t pos_ = 0;
    std::uint32_t fill_ = 0;
    std::uint64_t handedOut_ = 0;
};

// The text after the header through windows of its own, cut into lines
// exactly as FileReader::readLine cuts them, each line 0-terminated where it
// stands, so that no line is copied.
class PlyTextInput {
public:
    PlyTextInput(FileReader& reader, std::uint32_t windowBytes)
        : reader_(reader),
          windowBytes_(windowBytes > 0 ? windowBytes : 1),
          headerLines_(reader.lineCount()) {}

    bool atEnd() {
        if (lines_.atEnd())
            refill();
        return lines_.atEnd();
    }

    // The next line, or an empty one at the end.
    const char* readLine() {
        if (atEnd())
            return "";
        const char* s;
        const char* stop;
        lines_.next(&s, &stop);
        // Its line end is behind the cursor and read no more; the byte
        // after a last line without one is the window's own 0.
        *const_cast<char*>(stop) = 0;
        return s;
    }

    // Bytes of the file not yet handed out as lines.
    std::uint64_t bytesLeft() const {
        const std::uint64_t consumed = reader_.bytesConsumed();
        const std::uint64_t unread = (consumed < reader_.fileSize() ? reader_.fileSize() - consumed : 0) +
                                     (reader_.hasPushBack() ? 1 : 0);
        const char* at = lines_.position();
        return unread + filled_ - (at ? std::uint32_t(at - buffer_.data()) : 0);
    }

    // Lines counted from the start of the file, the header's included.
    std::uint32_t lineCount() const { return headerLines_ + linesBefore_ + lines_.lineCount(); }

private:
    // The next window, cut after its last clean line end; a line longer
    // than a window makes the window larger.
    void refill() {
        if (done_)
            return;
        linesBefore_ += lines_.lineCount();
        const std::uint32_t carried = std::uint32_t(filled_ - cut_);
        if (carried > 0)
            std::memmove(buffer_.data(), buffer_.data() + cut_, carried);
        filled_ = carried;
        std::uint32_t window = windowBytes_;
        for (;;) {
            const std::uint64_t consumed = reader_.bytesConsumed();
            const std::uint64_t left = (consumed < reader_.fileSize() ? reader_.fileSize() - consumed : 0) +
                                       (reader_.hasPushBack() ? 1 : 0);
            const std::uint32_t wanted = left < window ? std::uint32_t(left) : window;
            // Sized without being filled: the file's bytes are read over it.
            if (buffer_.count() < filled_ + wanted + 1 && !buffer_.resizeUnwritten(filled_ + wanted + 1)) {
                done_ = true;
                break;
            }
            const std::uint32_t got = reader_.atEnd() ? 0 : reader_.read(buffer_.data() + filled_, wanted);
            filled_ += got;
            if (reader_.atEnd() || got < wanted) {
                done_ = true;
                cut_ = filled_;
                break;
            }
            const char* text = buffer_.data();
            cut_ = std::uint32_t(TextLines::lastCleanCut(text, text + filled_) - text);
            if (cut_ > 0)
                break;
            if (window > 0x3FFFFFFFu - filled_) {
                done_ = true;
                cut_ = filled_;
                break;
            }
            window *= 2;
        }
        if (buffer_.count() == 0)
            return;
        buffer_[filled_] = 0;
        lines_ = TextLines(buffer_.data(), buffer_.data() + cut_);
    }

    FileReader& reader_;
    std::uint32_t windowBytes_;
    Array<char> buffer_;
    TextLines lines_{nullptr, nullptr};
    std::uint32_t filled_ = 0;
    std::uint32_t cut_ = 0;
    std::uint32_t headerLines_;
    std::uint32_t linesBefore_ = 0;
    bool done_ = false;
};

namespace {

// Data windows of this size and more are read by positional reads.
constexpr std::uint32_t kDirectWindowBytes = 0x100000;
// A bulk run of binary records takes at most this many, so that progress
// moves on between runs.
constexpr std::uint32_t kRunRecords = 0x40000;
// Runs of this many records and more are converted in pieces side by side.
constexpr std::uint32_t kParallelRecords = 0x10000;
constexpr std::uint32_t kRecordPiece = 0x4000;
constexpr std::uint32_t kRecordStep = 0x400;

// Converts the records [0, n) with convert(begin, end), which returns the
// first record in [begin, end) that it refuses, or end; returns the first
// refused record of all, or n. The first piece goes alone, so that a run that
// ends early costs no more than the records before its end; the rest of a
// big run goes in pieces side by side, each in steps that first look whether
// a record before them was refused already: the records a piece converts
// past the first refusal, which the caller drops, stay a few steps' worth.
template <class Convert>
std::uint32_t convertRecords(std::uint32_t n, const Convert& convert) {
    const std::uint32_t head = n < kRecordPiece ? n : kRecordPiece;
    const std::uint32_t k = convert(0, head);
    if (k < head || n < kParallelRecords)
        return k < head ? k : convert(head, n);
    std::atomic<std::uint32_t> first{n};
    parallelFor(n - head, kRecordPiece, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
        for (std::uint32_t from = head + begin; from < head + end; from += kRecordStep) {
            if (first.load(std::memory_order_relaxed) < from)
                return;
            const std::uint32_t to = head + end - from < kRecordStep ? head + end : from + kRecordStep;
            const std::uint32_t refused = convert(from, to);
            if (refused < to) {
                std::uint32_t seen = first.load(std::memory_order_relaxed);
                while (refused < seen && !first.compare_exchange_weak(seen, refused, std::memory_order_relaxed)) {
                }
                return;
            }
        }
    });
    return first.load();
}

bool readBytes(PlyBinaryInput& in, std::uint8_t* out, std::uint32_t n) {
    return in.read(out, n);
}

bool skipBytes(PlyBinaryInput& in, std::uint64_t n) {
    return in.skip(n);
}

std::uint64_t bytesLeft(const PlyBinaryInput& in) {
    return in.left();
}

std::uint64_t position(const PlyBinaryInput& in) {
    return in.position();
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
        readBinaryData(reader, path);
    if (reader.hasError() || dataReadFailed) {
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
bool PlyReader<Real>::readAsciiData(FileReader& file) {
    if (file.atEnd()) {
        report(PlyInvalidFile);
        return false;
    }
    PlyTextInput reader(file, dataWindowBytes);
    const char* line = "";
    for (PlyElement* e = elements; e; e = e->next) {
        if (e->name == "vertex") {
            readAsciiVertices(reader);
        } else if (e->name == "face") {
            readAsciiFaces(reader);
        } else {
            for (std::int32_t i = 0; i < e->count && !reader.atEnd(); ++i) {
                do {
                    line = reader.readLine();
                    ++dataLine;
                } while (*line == 0 && !reader.atEnd());
            }
        }
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readAsciiVertices(PlyTextInput& reader) {
    PlyElement* v = vertexElement;
    verticesRead = 0;
    findXToken();
    startStage("Reading ascii vertices", makeTag("IPAV"), v->count);
    // As many as the text can hold, at least 6 bytes a line ("0 0 0" and its end), in one block.
    const std::uint64_t fit = reader.bytesLeft() / 6;
    if (v->count > 0)
        vertices.expect(std::uint32_t(fit < std::uint64_t(v->count) ? fit : std::uint64_t(v->count)));
    const char* line = "";
    for (std::int32_t i = 0; i < v->count; ++i) {
        const char* c = nullptr;
        while (!reader.atEnd()) {
            line = reader.readLine();
            ++dataLine;
            c = skipBlanks(line);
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
bool PlyReader<Real>::readAsciiFaces(PlyTextInput& reader) {
    PlyElement* f = faceElement;
    startStage("Reading ascii faces", makeTag("IPAF"), f->count);
    // A triangle a face, at least 8 bytes a line ("3 0 1 2" and its end).
    const std::uint64_t fit = reader.bytesLeft() / 8;
    if (f->count > 0)
        triangles.expect(std::uint32_t(fit < std::uint64_t(f->count) ? fit : std::uint64_t(f->count)));
    const char* line = "";
    for (std::int32_t i = 0; i < f->count; ++i) {
        polygon.clear();
        bool found = false;
        while (!reader.atEnd()) {
            line = reader.readLine();
            ++dataLine;
            if (*line != 0) {
                found = true;
                break;
            }
        }
        // A face line missing at the end of the file ends the stage as a
        // line without a number does.
        const char* c = line;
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
bool PlyReader<Real>::readBinaryData(FileReader& file, const char32_t* path) {
    if (file.atEnd()) {
        report(PlyInvalidFile);
        return false;
    }
    PlyBinaryInput reader(file, dataWindowBytes);
    // Big windows are read by positional reads of the file opened once more,
    // from where the header ended (the byte readLine read ahead included).
    FileReader direct;
    if (dataWindowBytes >= kDirectWindowBytes && direct.openDirect(WString(path)) &&
        direct.fileSize() == file.fileSize())
        reader.readAt(&direct, file.bytesConsumed() - (file.hasPushBack() ? 1 : 0));
    const bool done = readBinaryElements(reader);
    dataReadFailed = reader.readFailed();
    return done;
}

template <class Real>
bool PlyReader<Real>::readBinaryElements(PlyBinaryInput& reader) {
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
                    truncated = false;
                    if (p.countType != PlyUnknown) {
                        if (!skipBinaryList(reader, p) && truncated) {
                            report(PlyInvalidFile);
                            return false;
                        }
                    } else if (!skipBytes(reader, plyTypeSize(p.itemType))) {
                        report(PlyInvalidFile);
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
bool PlyReader<Real>::readBinaryVertices(PlyBinaryInput& reader) {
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

    // As many as the file can hold, in one block.
    const std::uint64_t fit = reader.left() / size;
    vertices.expect(std::uint32_t(fit < std::uint64_t(v->count) ? fit : std::uint64_t(v->count)));
    const bool big = binaryBigEndian != 0;
    // The common record: three little-endian floats side by side, taken as
    // they are (a NaN goes the general way, which may quiet it).
    const bool packedFloats = !big && types[0] == PlyFloat32 && types[1] == PlyFloat32 &&
                              types[2] == PlyFloat32 && offsets[1] == offsets[0] + 4 &&
                              offsets[2] == offsets[0] + 8;
    for (std::int32_t i = 0; i < v->count; ++i) {
        if (packedFloats) {
            // The records already in the buffer, in one run, as long as no
            // coordinate is a NaN.
            const std::uint32_t taken = takePackedVertices(reader, size, offsets[0], std::uint32_t(v->count - i));
            if (taken > 0) {
                i += std::int32_t(taken) - 1;
                publishStride(verticesRead - taken, verticesRead, ProgressRecord::StrideMask);
                continue;
            }
        }
        const std::uint8_t* record = reader.take(size);
        // The file ends inside the vertices (or before a count from a
        // header that promises more than it holds): what was read stays,
        // and the file is named as the broken one it is.
        if (!record) {
            report(PlyInvalidFile);
            return false;
        }
        double xyz[3];
        float f[3] = {0, 0, 0};
        if (packedFloats)
            std::memcpy(f, record + offsets[0], 12);
        if (packedFloats && f[0] == f[0] && f[1] == f[1] && f[2] == f[2]) {
            for (std::uint32_t k = 0; k < 3; ++k)
                xyz[k] = f[k];
        } else {
            for (std::uint32_t k = 0; k < 3; ++k)
                xyz[k] = readValue(record + offsets[k], types[k], big);
            // Only doubles read as doubles keep their precision, and only in a
            // double-precision reader; every other value is a float's worth.
            for (std::uint32_t k = 0; k < 3; ++k) {
                if (types[k] != PlyFloat64 || sizeof(Real) == sizeof(float))
                    xyz[k] = toSinglePrecision(xyz[k]);
            }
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
std::uint32_t PlyReader<Real>::takePackedVertices(PlyBinaryInput& reader, std::uint32_t size, std::uint32_t offset,
                                                  std::uint32_t left) {
    std::uint32_t available = 0;
    const std::uint8_t* records = reader.buffered(&available);
    std::uint32_t n = available / size;
    n = n < left ? n : left;
    n = n < kRunRecords ? n : kRunRecords;
    std::uint32_t done = 0;
    while (done < n) {
        std::uint32_t room = 0;
        Position* run = vertices.appendRun(n - done, &room);
        if (!run)
            break;
        const std::uint8_t* const from = records + std::size_t(done) * size + offset;
        const std::uint32_t k = convertRecords(room, [run, from, size](std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t j = begin; j < end; ++j) {
                // Each value read on its own, so that none is loaded back
                // from a wider store.
                const std::uint8_t* r = from + std::size_t(j) * size;
                float x, y, z;
                std::memcpy(&x, r, 4);
                std::memcpy(&y, r + 4, 4);
                std::memcpy(&z, r + 8, 4);
                if (x != x || y != y || z != z)
                    return j;
                run[j] = makePosition<Position>(x, y, z);
            }
            return end;
        });
        // A NaN record goes the general way; the room past it is given back.
        vertices.dropNewest(room - k);
        done += k;
        if (k < room)
            break;
    }
    reader.advance(done * size);
    verticesRead += done;
    return done;
}

template <class Real>
std::uint32_t PlyReader<Real>::takePlainTriangles(PlyBinaryInput& reader, std::uint32_t left) {
    constexpr std::uint32_t kRecord = 13;
    std::uint32_t available = 0;
    const std::uint8_t* records = reader.buffered(&available);
    std::uint32_t n = available / kRecord;
    n = n < left ? n : left;
    n = n < kRunRecords ? n : kRunRecords;
    const bool big = binaryBigEndian != 0;
    const std::uint32_t limit = verticesRead;
    std::uint32_t done = 0;
    while (done < n) {
        std::uint32_t room = 0;
        PlyTriangle* run = triangles.appendRun(n - done, &room);
        if (!run)
            break;
        const std::uint8_t* const from = records + std::size_t(done) * kRecord;
        const std::uint32_t k = convertRecords(room, [run, from, big, limit](std::uint32_t begin, std::uint32_t end) {
            for (std::uint32_t j = begin; j < end; ++j) {
                // Each index read on its own, so that none is loaded back
                // from a wider store.
                const std::uint8_t* r = from + std::size_t(j) * kRecord;
                std::uint32_t a, b, c;
                std::memcpy(&a, r + 1, 4);
                std::memcpy(&b, r + 5, 4);
                std::memcpy(&c, r + 9, 4);
                if (big) {
                    a = __builtin_bswap32(a);
                    b = __builtin_bswap32(b);
                    c = __builtin_bswap32(c);
                }
                // Anything but a triangle of three valid, different vertices
                // (whose messages and refusals the general way gives) ends
                // the run.
                if (r[0] != 3 || a >= limit || b >= limit || c >= limit || a == b || b == c || a == c)
                    return j;
                run[j] = PlyTriangle{a, b, c};
            }
            return end;
        });
        triangles.dropNewest(room - k);
        done += k;
        if (k < room)
            break;
    }
    reader.advance(done * kRecord);
    return done;
}

template <class Real>
bool PlyReader<Real>::readListCount(PlyBinaryInput& reader, std::uint32_t countType, std::uint32_t& count) {
    const std::uint32_t width = countWidth(countType);
    std::uint8_t bytes[8];
    const std::uint32_t read = width ? width : plyTypeSize(countType);
    if (!readBytes(reader, bytes, read)) {
        truncated = true;
        return false;
    }
    // A float count is taken off the stream but not trusted as a count.
    if (width == 0)
        return false;
    const std::uint64_t value = readUnsigned(bytes, width, binaryBigEndian != 0);
    if (value >= 0x80000000u)
        return false;
    count = std::uint32_t(value);
    return true;
}

template <class Real>
bool PlyReader<Real>::skipBinaryList(PlyBinaryInput& reader, const PlyProperty& property) {
    std::uint32_t count = 0;
    if (!readListCount(reader, property.countType, count))
        return false;
    const std::uint64_t bytes = std::uint64_t(count) * plyTypeSize(property.itemType);
    if (bytes > bytesLeft(reader)) {
        // Cannot be in the file: take the rest and stop there.
        skipBytes(reader, bytesLeft(reader));
        truncated = true;
        return false;
    }
    return skipBytes(reader, bytes);
}

template <class Real>
bool PlyReader<Real>::readIndexList(PlyBinaryInput& reader, const PlyProperty& property) {
    std::uint32_t count = 0;
    if (!readListCount(reader, property.countType, count))
        return false;
    const std::uint32_t width = plyTypeSize(property.itemType);
    // The count is trusted only as far as the file can hold the items.
    if (std::uint64_t(count) * width > bytesLeft(reader)) {
        truncated = true;
        return false;
    }
    if (!polygon.resize(count))
        return false;
    std::uint8_t item[2];
    const bool big = binaryBigEndian != 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!readBytes(reader, item, width)) {
            truncated = true;
            return false;
        }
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
bool PlyReader<Real>::readFastIndexList(PlyBinaryInput& reader) {
    const std::uint8_t* count = reader.take(1);
    if (!count) {
        truncated = true;
        return false;
    }
    const std::uint8_t n = *count;
    if (n == 3 && polygon.count() == 3) {
        // The common triangle, into the polygon it already has.
        const std::uint8_t* items = reader.take(12);
        if (!items) {
            truncated = true;
            return false;
        }
        std::memcpy(polygon.data(), items, 12);
        if (binaryBigEndian) {
            for (std::int32_t& index : polygon)
                index = std::int32_t(__builtin_bswap32(std::uint32_t(index)));
        }
        return true;
    }
    if (!polygon.resize(n))
        return false;
    if (n == 0)
        return true;
    const std::uint8_t* items = reader.take(4u * n);
    if (!items) {
        truncated = true;
        return false;
    }
    std::memcpy(polygon.data(), items, 4u * n);
    if (binaryBigEndian) {
        for (std::int32_t& index : polygon)
            index = std::int32_t(__builtin_bswap32(std::uint32_t(index)));
    }
    return true;
}

template <class Real>
bool PlyReader<Real>::readBinaryFaces(PlyBinaryInput& reader) {
    PlyElement* f = faceElement;
    startStage("Reading binary faces", makeTag("IPBF"), f->count);
    if (f->count <= 0)
        return true;
    // A triangle per face, as many as the file can hold at 13 bytes each.
    const std::uint64_t fit = reader.left() / 13;
    triangles.expect(std::uint32_t(fit < std::uint64_t(f->count) ? fit : std::uint64_t(f->count)));
    // Records of nothing but a uchar count and int indices: the plain
    // triangles among them are taken in runs straight from the buffer.
    const bool plain = f->properties.count() == 1 && f->properties[0].nameClass == PlyNameVertexIndices &&
                       f->properties[0].fastIndexList;
    for (std::int32_t i = 0; i < f->count; ++i) {
        if (plain) {
            const std::uint32_t taken = takePlainTriangles(reader, std::uint32_t(f->count - i));
            if (taken > 0) {
                publishStride(std::uint32_t(i), std::uint32_t(i) + taken, ProgressRecord::StrideMask);
                i += std::int32_t(taken) - 1;
                continue;
            }
        }
        const std::uint64_t before = position(reader);
        for (const PlyProperty& p : f->properties) {
            truncated = false;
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
                    // A list the file ends inside is a cut file, not a bad index.
                    report(truncated ? PlyInvalidFile : PlyInvalidVertexIndex);
                    return false;
                }
                addPolygon();
            } else if (p.countType != PlyUnknown) {
                if (!skipBinaryList(reader, p) && truncated) {
                    report(PlyInvalidFile);
                    return false;
                }
            } else if (!skipBytes(reader, plyTypeSize(p.itemType))) {
                report(PlyInvalidFile);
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
