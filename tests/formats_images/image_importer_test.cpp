// The texture image readers: small pictures of every extension decoded into
// rows from the bottom up, their place in the importer list, and files that
// must be refused at once (not pictures, not regular files, huge headers,
// pictures shorter than their pixels).
#include "formats/images/image_importer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "formats/format_test_support.h"
#include "model/scene_node.h"
#include "model/texture_image.h"
#include "support/memory_exhaustion.h"

namespace {

const std::string& tempDir() {
    static const std::string dir = decimora_test::makeTempDir();
    return dir;
}

std::string pathIn(const std::string& name) {
    return tempDir() + "/" + name;
}

// The program's registration: the model importers, then the nine readers.
struct ProgramImporters {
    ProgramImporters() {
        FormatRegistry::releaseImporters();
        registerImageImporters();
    }
    ~ProgramImporters() {
        FormatRegistry::releaseImporters();
        FormatRegistry::registerImporters();
    }
};

std::uint16_t indexOf(const char* key) {
    for (std::uint32_t i = 0; i < FormatRegistry::importers.count(); ++i) {
        if (std::strcmp(FormatRegistry::importers[i]->name(), key) == 0)
            return std::uint16_t(i);
    }
    return 0xFFFF;
}

struct Loaded {
    explicit Loaded(const std::string& path) : path(widen(path)) {
        root = FormatRegistry::importFile(log, nullptr, this->path.c_str(), 1, 0);
        if (root && root->tag == kTagImageNode)
            image = static_cast<ImageNode*>(root)->image;
    }
    ~Loaded() { delete root; }
    bool refused(const char* key) const {
        return image && image->pixels.count() == 0 && image->width == 0 && image->height == 0 &&
               messagesOf(log) == std::vector<LoggedMessage>{{makeMessageCode(indexOf(key), 0), 0}} &&
               wideArgument(log.first()) == path &&
               std::strcmp(FormatRegistry::messageText(log.first()->code), "cannot load image file: %1") == 0;
    }
    std::u32string path;
    MessageLog log;
    SceneNode* root = nullptr;
    TextureImage* image = nullptr;
};

// Runs check in a child process that has seconds to finish; true when it
// returned true in time.
bool inChild(const std::function<bool()>& check, unsigned seconds = 20) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// 2 x 3: blue and half-transparent green on top, white and black, then a
// brown and a grey at the bottom.
QImage colorPicture() {
    QImage picture(2, 3, QImage::Format_ARGB32);
    picture.setPixel(0, 0, qRgba(0, 0, 255, 255));
    picture.setPixel(1, 0, qRgba(0, 255, 0, 128));
    picture.setPixel(0, 1, qRgba(255, 255, 255, 255));
    picture.setPixel(1, 1, qRgba(0, 0, 0, 255));
    picture.setPixel(0, 2, qRgba(200, 100, 50, 255));
    picture.setPixel(1, 2, qRgba(60, 70, 80, 255));
    return picture;
}

// Lossy JPEG mixes colours within 2 x 2 blocks: blue above, brown below.
QImage jpegPicture() {
    QImage picture(2, 3, QImage::Format_RGB32);
    picture.fill(qRgb(0, 0, 255));
    picture.setPixel(0, 2, qRgb(200, 100, 50));
    picture.setPixel(1, 2, qRgb(200, 100, 50));
    return picture;
}

QImage monoPicture() {
    QImage picture(2, 3, QImage::Format_RGB32);
    picture.fill(qRgb(255, 255, 255));
    picture.setPixel(0, 2, qRgb(0, 0, 0));
    return picture;
}

QImage greyPicture() {
    QImage picture(2, 3, QImage::Format_Grayscale8);
    picture.fill(200);
    picture.setPixel(0, 2, qRgb(90, 90, 90));
    return picture;
}

void appendLE(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes += char((value >> (8 * i)) & 0xFF);
}

// An uncompressed 32-bit TGA 2.0, rows from the bottom up as the format
// stores them by default; without a picture, only its header and footer. Qt reads TGA but does not write it.
std::string tgaFile(std::uint16_t width, std::uint16_t height, const QImage* picture) {
    std::string bytes;
    bytes += char(0);  // no image id
    bytes += char(0);  // no colour map
    bytes += char(2);  // true colour, uncompressed
    bytes.append(5, char(0));
    appendLE(bytes, 0, 2);
    appendLE(bytes, 0, 2);
    appendLE(bytes, width, 2);
    appendLE(bytes, height, 2);
    bytes += char(32);
    bytes += char(8);  // eight alpha bits, bottom-left origin
    if (picture) {
        for (int y = height - 1; y >= 0; --y) {
            for (int x = 0; x < width; ++x) {
                QRgb p = picture->pixel(x, y);
                bytes += char(qBlue(p));
                bytes += char(qGreen(p));
                bytes += char(qRed(p));
                bytes += char(qAlpha(p));
            }
        }
    }
    // The footer of TGA 2.0, without which Qt's reader refuses the file.
    appendLE(bytes, 0, 4);
    appendLE(bytes, 0, 4);
    bytes += std::string("TRUEVISION-XFILE.", 17) + char(0);
    return bytes;
}

std::string fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

std::string savedBytes(const QImage& picture, const char* name, const char* format) {
    const std::string path = pathIn(name);
    return picture.save(QString::fromStdString(path), format) ? fileBytes(path) : std::string();
}

struct Bgra {
    int b, g, r, a;
};

TEST(ImageImporterTest, PicturesOfEveryExtensionComeOutBottomUpInBlueGreenRedAlpha) {
    ProgramImporters program;
    const QImage color = colorPicture();
    const Bgra brown{50, 100, 200, 255}, blue{255, 0, 0, 255};
    struct Case {
        const char* file;
        QImage picture;
        const char* writer;  // null: hand-made TGA
        Bgra bottomLeft, topLeft;
        int tolerance;
        std::uint8_t hasAlpha;
    } cases[] = {
        {"a.jpg", jpegPicture(), "JPG", brown, blue, 16, 0},
        {"a.jpeg", jpegPicture(), "JPEG", brown, blue, 16, 0},
        {"a.bmp", color, "BMP", brown, blue, 0, 0},
        {"a.png", color, "PNG", brown, blue, 0, 1},
        {"grey.png", greyPicture(), "PNG", {90, 90, 90, 255}, {200, 200, 200, 255}, 0, 0},
        {"a.pbm", monoPicture(), "PBM", {0, 0, 0, 255}, {255, 255, 255, 255}, 0, 0},
        {"a.ppm", color, "PPM", brown, blue, 0, 0},
        {"a.tif", color, "TIF", brown, blue, 0, 1},
        {"a.tiff", color, "TIFF", brown, blue, 0, 1},
        {"a.tga", color, nullptr, brown, blue, 0, 1},
        {"png-inside.jpg", color, "PNG", brown, blue, 0, 1},  // read by its content
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = pathIn(c.file);
        if (c.writer)
            ASSERT_TRUE(c.picture.save(QString::fromStdString(path), c.writer, 100));
        else
            writeFile(tempDir(), c.file, tgaFile(2, 3, &c.picture));
        Loaded loaded(path);
        ASSERT_NE(loaded.image, nullptr);
        EXPECT_TRUE(loaded.log.isEmpty());
        const TextureImage& image = *loaded.image;
        EXPECT_EQ(image.width, 2);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(image.imageWidth, 2);
        EXPECT_EQ(image.imageHeight, 3);
        EXPECT_EQ(image.hasAlpha, c.hasAlpha);
        EXPECT_EQ(image.textureName, -1);
        EXPECT_EQ(image.fileName.length(), 0);
        ASSERT_EQ(image.pixels.count(), 24u);
        for (auto [offset, expected] : {std::pair{0u, c.bottomLeft}, std::pair{16u, c.topLeft}}) {
            const int got[4] = {image.pixels[offset], image.pixels[offset + 1], image.pixels[offset + 2],
                                image.pixels[offset + 3]};
            const int want[4] = {expected.b, expected.g, expected.r, expected.a};
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got[k], want[k], c.tolerance) << "byte " << offset + k;
        }
        if (c.hasAlpha && c.picture.format() == QImage::Format_ARGB32) {
            EXPECT_EQ(image.pixels[23], 128);  // the top-right alpha, not premultiplied
        }
    }
}

TEST(ImageImporterTest, ReadersFollowTheModelImportersInTheirOrder) {
    ProgramImporters program;
    std::vector<std::string> names;
    for (FormatHandler* h : FormatRegistry::importers)
        names.push_back(h->name());
    EXPECT_EQ(names, (std::vector<std::string>{"", "obj", "mtl", "ply", "stl", "jpg", "jpeg", "bmp", "png",
                                               "pbm", "ppm", "tif", "tiff", "tga"}));
    for (FormatHandler* h : FormatRegistry::importers)
        EXPECT_EQ(h->decodesImages, indexOf(h->name()) >= indexOf("jpg")) << h->name();

    // Extensions are matched in lower case; text is no picture.
    writeFile(tempDir(), "X.JPG", "no picture\n");
    Loaded upper(pathIn("X.JPG"));
    EXPECT_TRUE(upper.refused("jpg"));
    EXPECT_EQ(upper.log.first()->code, 0x50000u);
    writeFile(tempDir(), "text.png", "no picture\n");
    Loaded text(pathIn("text.png"));
    EXPECT_TRUE(text.refused("png"));
    EXPECT_EQ(text.log.first()->code, 0x80000u);
    Loaded missing(pathIn("missing.tga"));
    EXPECT_TRUE(missing.refused("tga"));
}

TEST(ImageImporterTest, FilesThatAreNoRegularFilesAreRefusedAtOnce) {
    ProgramImporters program;
    const std::string dir = pathIn("dir.png"), fifo = pathIn("fifo.png"), zero = pathIn("zero.png"),
                      socketPath = pathIn("socket.png");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (const std::string& path : {dir, fifo, zero, socketPath}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(inChild([&] { return Loaded(path).refused("png"); }, 10));
    }
    close(listening);
}

std::uint32_t crc32(const std::string& bytes, std::size_t begin, std::size_t end) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = begin; i < end; ++i) {
        crc ^= std::uint8_t(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void putBE(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

void putLE(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char(value >> (8 * i));
}

// Sets the width and height entries of a little-endian TIFF's first IFD.
void patchTiffSize(std::string& bytes, std::uint32_t size) {
    std::uint32_t ifd = std::uint8_t(bytes[4]) | std::uint8_t(bytes[5]) << 8 | std::uint8_t(bytes[6]) << 16 |
                        std::uint32_t(std::uint8_t(bytes[7])) << 24;
    std::uint32_t entries = std::uint8_t(bytes[ifd]) | std::uint8_t(bytes[ifd + 1]) << 8;
    for (std::uint32_t e = 0; e < entries; ++e) {
        std::size_t at = ifd + 2 + 12 * e;
        std::uint32_t tag = std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8;
        std::uint32_t type = std::uint8_t(bytes[at + 2]) | std::uint8_t(bytes[at + 3]) << 8;
        if (tag == 256 || tag == 257)
            putLE(bytes, at + 8, size, type == 3 ? 2 : 4);
    }
}

// Appends bits to a deflate stream, first bit lowest.
struct DeflateBits {
    std::string bytes;
    std::uint32_t fill = 0;
    void put(std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i, ++fill) {
            if (fill % 8 == 0)
                bytes += char(0);
            bytes.back() = char(std::uint8_t(bytes.back()) | ((value >> i) & 1) << (fill % 8));
        }
    }
    // A code of the fixed Huffman table goes out from its highest bit.
    void code(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i)
            put(value >> i, 1);
    }
};

void appendChunk(std::string& png, const char* type, const std::string& data) {
    std::string chunk(4, char(0));
    putBE(chunk, 0, std::uint32_t(data.size()));
    chunk += std::string(type, 4) + data + std::string(4, char(0));
    putBE(chunk, chunk.size() - 4, crc32(chunk, 4, chunk.size() - 4));
    png += chunk;
}

// A black 8-bit grey PNG of width x height whose pixel data is all there,
// in a few hundred kilobytes: the rows' zero bytes (a filter byte and the
// pixels) as one literal and then back-references of 258 bytes.
std::string blackGreyPng(std::uint32_t width, std::uint32_t height) {
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header(13, char(0));
    putBE(header, 0, width);
    putBE(header, 4, height);
    header[8] = 8;  // bits per sample; then grey (0), deflate, the one filter method, no interlace
    appendChunk(png, "IHDR", header);
    const std::uint64_t raw = std::uint64_t(width + 1) * height;
    DeflateBits bits;
    bits.put(1, 1);      // the final block
    bits.put(1, 2);      // fixed codes
    bits.code(0x30, 8);  // literal 0
    std::uint64_t left = raw - 1;
    for (; left >= 258; left -= 258) {
        bits.code(0xC5, 8);  // length 258
        bits.code(0, 5);     // distance 1
    }
    for (; left > 0; --left)
        bits.code(0x30, 8);
    bits.code(0, 7);  // end of block
    std::string data("\x78\x01", 2);
    data += bits.bytes;
    // Adler-32 of zeros: the sum of ones, then 1.
    data.append(4, char(0));
    putBE(data, data.size() - 4, std::uint32_t(raw % 65521) << 16 | 1);
    appendChunk(png, "IDAT", data);
    appendChunk(png, "IEND", std::string());
    return png;
}

TEST(ImageImporterTest, HugeHeadersAreRefusedWithoutTheMemoryForThePicture) {
    ProgramImporters program;
    const QImage color = colorPicture();
    const std::uint32_t huge = 60000;

    std::string png = savedBytes(color, "small.png", "PNG");
    ASSERT_GT(png.size(), 33u);
    putBE(png, 16, huge);  // IHDR: width, height, then its CRC over type and data
    putBE(png, 20, huge);
    putBE(png, 29, crc32(png, 12, 29));

    std::string bmp = savedBytes(color, "small.bmp", "BMP");
    ASSERT_GT(bmp.size(), 26u);
    putLE(bmp, 18, huge, 4);
    putLE(bmp, 22, huge, 4);

    std::string tiff = savedBytes(color, "small.tif", "TIF");
    ASSERT_EQ(tiff.substr(0, 2), "II");
    patchTiffSize(tiff, huge);
    writeFile(tempDir(), "small.tga", tgaFile(2, 3, &color));

    const std::string files[] = {
        writeFile(tempDir(), "huge.png", png),
        writeFile(tempDir(), "huge.bmp", bmp),
        writeFile(tempDir(), "huge.tga", tgaFile(std::uint16_t(huge), std::uint16_t(huge), nullptr)),
        writeFile(tempDir(), "huge.tif", tiff),
    };
    const char* keys[] = {"png", "bmp", "tga", "tif"};
    // Each decoder is loaded once in this process, before the cap.
    for (const char* name : {"small.png", "small.bmp", "small.tif", "small.tga"})
        EXPECT_EQ(Loaded(pathIn(name)).image->pixels.count(), 24u) << name;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_TRUE(inChild([&] {
            return decimora_test::limitAddressSpace(std::size_t(256) << 20) &&
                   Loaded(files[i]).refused(keys[i]);
        }));
    }
}

// The texture cap is ours: Qt's own allocation limit, set by the program to
// the same size, would refuse the picture too, so it is lifted here and the
// importer alone must refuse the picture from its header. The child has
// room for the decode, so that a missing cap shows as a loaded picture and
// not as a failed allocation.
TEST(ImageImporterTest, APictureOverTheTextureCapIsRefusedWithoutQtsLimit) {
    ProgramImporters program;
    const std::uint32_t width = 16384;
    const std::uint32_t height = std::uint32_t(ImageImporter::maxPixels / width) + 1;
    ASSERT_GT(std::int64_t(width) * height, ImageImporter::maxPixels);
    const std::string file = writeFile(tempDir(), "over-cap.png", blackGreyPng(width, height));
    ASSERT_EQ(QImageReader(QString::fromStdString(file)).size(), QSize(int(width), int(height)));
    const int programLimit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(0);
    EXPECT_TRUE(inChild(
        [&] {
            return decimora_test::limitAddressSpace(std::size_t(4096) << 20) && Loaded(file).refused("png");
        },
        60));
    QImageReader::setAllocationLimit(programLimit);
}

// Found by fuzzing: uncompressed TGA and BMP headers of a few bytes that
// announce millions of pixels, which Qt's readers took seconds and hundreds
// of megabytes to decode from nothing.
TEST(ImageImporterTest, PicturesShorterThanTheirPixelsAreRefused) {
    ProgramImporters program;
    const std::pair<const char*, const char*> files[] = {
        {"truncated_pixels.tga", "tga"},  // 256 x 65282, 32 bits
        {"truncated_pixels_long_id.tga", "tga"},  // 65360 x 561 after a 77-byte id
        {"truncated_pixels.bmp", "bmp"},  // 2 x 50341888, 16 bits
        {"overflowing_rows.bmp", "bmp"},  // rows whose bytes overflowed 64 bits in the check
        {"truncated_pixels_os2_header.bmp", "bmp"},  // 18758 x 6145, 1 bit, read with the 12-byte header
    };
    for (auto [name, key] : files) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(Loaded(std::string(DECIMORA_TEST_DATA) + "/images/" + name).refused(key));
    }
    // Whole pictures of both kinds load; one pixel short is refused.
    const QImage color = colorPicture();
    ASSERT_FALSE(savedBytes(color, "whole.bmp", "BMP").empty());
    const std::string tga = tgaFile(2, 3, &color);
    writeFile(tempDir(), "whole.tga", tga);
    for (const char* name : {"whole.bmp", "whole.tga"})
        EXPECT_EQ(Loaded(pathIn(name)).image->pixels.count(), 24u) << name;
    writeFile(tempDir(), "short.tga", tga.substr(0, 18 + 4 * 5));
    EXPECT_TRUE(Loaded(pathIn("short.tga")).refused("tga"));
}

}  // namespace
