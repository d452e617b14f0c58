// Texture image readers: see image_importer.h.
#include "formats/images/image_importer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <cstring>

#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/scene_node.h"
#include "model/texture_image.h"
#include "runtime/string.h"

namespace {

ImageImporter jpgImporter("jpg");
ImageImporter jpegImporter("jpeg");
ImageImporter bmpImporter("bmp");
ImageImporter pngImporter("png");
ImageImporter pbmImporter("pbm");
ImageImporter ppmImporter("ppm");
ImageImporter tifImporter("tif");
ImageImporter tiffImporter("tiff");
ImageImporter tgaImporter("tga");

// Qt's own cap on one picture's memory, in megabytes: 2^27 pixels of four
// bytes. Qt's default (128 MB) refuses an 8192 x 8192 texture.
constexpr int allocationLimitMB = 512;

// Opens path for reading without blocking on a FIFO or a device, and keeps
// only regular files: -1 otherwise.
int openRegularFile(const char32_t* path) {
    String utf8;
    if (!WString(path).toUtf8(utf8))
        return -1;
    int fd = ::open(utf8.chars(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sizeAllowed(qint64 width, qint64 height) {
    return width > 0 && height > 0 && width * height <= ImageImporter::maxPixels;
}

// Uncompressed TGA and BMP pictures hold their pixels in the file, and on a
// file shorter than them Qt's readers spend time and memory on every missing
// one: a header of a few bytes that announced millions of pixels held the
// load for many seconds. Such a file is refused before it is decoded.
// head: the file's first 34 bytes (fewer when it is shorter); announced: the
// size that Qt's reader found in the header.
bool uncompressedPixelsFit(const QByteArray& format, const QByteArray& head, QSize announced,
                           qint64 fileSize) {
    auto byte = [&](int i) { return i < head.size() ? qint64(std::uint8_t(head[i])) : 0; };
    auto le16 = [&](int i) { return byte(i) | byte(i + 1) << 8; };
    auto le32 = [&](int i) { return le16(i) | le16(i + 2) << 16; };
    if (format == "tga") {
        // Qt reads only uncompressed true colour (image type 2).
        if (head.size() < 18 || byte(2) != 2)
            return true;
        const qint64 colorMapBytes = byte(1) == 0 ? 0 : le16(5) * ((byte(7) + 7) / 8);
        const qint64 pixelBytes = le16(12) * le16(14) * ((byte(16) + 7) / 8);
        return fileSize >= 18 + byte(0) + colorMapBytes + pixelBytes;
    }
    if (format == "bmp") {
        // Laid out as Qt's reader reads it: the headers of 40, 64, 108 and
        // 124 bytes, and the 12-byte one of OS/2 for any other size. Rows
        // are whole 32-bit words; the last one may lack its padding.
        const qint64 infoSize = le32(14);
        const bool core = infoSize != 40 && infoSize != 64 && infoSize != 108 && infoSize != 124;
        if (head.size() < (core ? 26 : 34) || !announced.isValid())
            return true;
        const qint64 compression = core ? 0 : le32(30), bits = le16(core ? 24 : 28);
        if ((compression != 0 && compression != 3) || bits == 0 || bits > 32)
            return true;  // run-length coded (no size to hold), or refused by Qt
        const qint64 width = announced.width(), height = announced.height();
        const qint64 rowBytes = (width * bits + 7) / 8, stride = (width * bits + 31) / 32 * 4;
        return height - 1 <= fileSize / stride && fileSize >= le32(10) + (height - 1) * stride + rowBytes;
    }
    return true;
}

// Reads one picture from the start of file with the decoder of format (by
// content when format is empty). tooLarge is set when the header announces
// more pixels than a texture may have: nothing is allocated for it then, and
// decoders that cannot tell the size beforehand rely on Qt's allocation limit.
bool readPicture(QFile& file, const char* format, QImage& picture, bool& tooLarge) {
    const QByteArray head = file.peek(34);
    QImageReader reader(&file, QByteArray(format));
    reader.setAutoDetectImageFormat(true);
    const QSize announced = reader.size();
    if (announced.isValid() && !sizeAllowed(announced.width(), announced.height())) {
        tooLarge = true;
        return false;
    }
    if (!uncompressedPixelsFit(reader.format(), head, announced, file.size()))
        return false;
    if (!reader.read(&picture) || picture.isNull())
        return false;
    tooLarge = !sizeAllowed(picture.width(), picture.height());
    return !tooLarge;
}

// Decodes the picture into image; false leaves image as it was.
bool decode(const char32_t* path, const char* format, TextureImage& image) {
    int fd = openRegularFile(path);
    if (fd < 0)
        return false;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    QImage picture;
    // A picture whose content does not match its extension (a PNG named
    // .jpg) is read by its content on a second try.
    bool tooLarge = false;
    if (!readPicture(file, format, picture, tooLarge) &&
        (tooLarge || !file.seek(0) || !readPicture(file, "", picture, tooLarge)))
        return false;
    const bool alpha = picture.hasAlphaChannel();
    if (picture.format() != QImage::Format_ARGB32) {
        picture = picture.convertToFormat(QImage::Format_ARGB32);
        if (picture.isNull())
            return false;
    }
    const std::uint32_t width = std::uint32_t(picture.width());
    const std::uint32_t height = std::uint32_t(picture.height());
    const std::uint32_t rowBytes = width * 4;
    if (!image.pixels.resize(rowBytes * height))
        return false;
    // Rows from the bottom of the picture up; ARGB32 words are blue, green,
    // red, alpha in memory on this little-endian machine.
    std::uint8_t* out = image.pixels.data();
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(out + std::size_t(row) * rowBytes, picture.constScanLine(int(height - 1 - row)),
                    rowBytes);
    image.width = image.imageWidth = std::int32_t(width);
    image.height = image.imageHeight = std::int32_t(height);
    image.hasAlpha = alpha ? 1 : 0;
    return true;
}

}  // namespace

ImageImporter::ImageImporter(const char* key) : key_(key) {
    decodesImages = true;
}

ImageImporter* ImageImporter::instanceJpg() {
    return &jpgImporter;
}
ImageImporter* ImageImporter::instanceJpeg() {
    return &jpegImporter;
}
ImageImporter* ImageImporter::instanceBmp() {
    return &bmpImporter;
}
ImageImporter* ImageImporter::instancePng() {
    return &pngImporter;
}
ImageImporter* ImageImporter::instancePbm() {
    return &pbmImporter;
}
ImageImporter* ImageImporter::instancePpm() {
    return &ppmImporter;
}
ImageImporter* ImageImporter::instanceTif() {
    return &tifImporter;
}
ImageImporter* ImageImporter::instanceTiff() {
    return &tiffImporter;
}
ImageImporter* ImageImporter::instanceTga() {
    return &tgaImporter;
}

const char* ImageImporter::messageText(std::uint16_t) const {
    return "cannot load image file: %1";
}

SceneNode* ImageImporter::importFile(const char32_t* path, std::uint8_t, std::uint8_t, MessageSink* sink) {
    return loadImage(sink, path);
}

ImageNode* ImageImporter::loadImage(MessageSink* sink, const char32_t* path) const {
    TextureImage* image = new TextureImage;
    if (!image)
        return nullptr;
    ImageNode* node = new ImageNode(image);
    image->release();  // the node holds it now, or it is gone with the node
    if (!node)
        return nullptr;
    if (!decode(path, key_, *image)) {
        image->pixels.release();
        if (sink)
            sink->reportWString(0, 0, path, 0);
    }
    return node;
}

void registerImageImporters() {
    QImageReader::setAllocationLimit(allocationLimitMB);
    if (FormatRegistry::importers.count() == 0)
        FormatRegistry::registerImporters();
    for (ImageImporter* importer :
         {ImageImporter::instanceJpg(), ImageImporter::instanceJpeg(), ImageImporter::instanceBmp(),
          ImageImporter::instancePng(), ImageImporter::instancePbm(), ImageImporter::instancePpm(),
          ImageImporter::instanceTif(), ImageImporter::instanceTiff(), ImageImporter::instanceTga()})
        FormatRegistry::addImporter(importer);
}
