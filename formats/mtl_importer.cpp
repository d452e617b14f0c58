// The MTL reader: see mtl_importer.h.
#include "formats/mtl_importer.h"

#include <cmath>
#include <cstring>

#include "formats/format_registry.h"
#include "formats/message_log.h"
#include "model/material.h"
#include "model/scene_node.h"
#include "model/texture_image.h"
#include "runtime/file_reader.h"
#include "runtime/number_parser.h"

const char* const MtlImporter::messages[MtlImporter::messageTotal] = {
    "cannot open input file: %1",
    "unknown statement",
    "no material is defined by newmtl",
    "no file name is specified",
    "invalid image file",
    "xyz statement is not supported",
    "spectral statement is not supported",
    "halo statement is not supported",
    "rgb values are not valid",
    "opacity factor is not valid",
    "specular exponent is not valid",
    "refraction factor is not valid",
};

namespace {

enum Message : std::uint16_t {
    CannotOpen = 0,
    UnknownStatement = 1,
    NoMaterial = 2,
    NoFileName = 3,
    InvalidImage = 4,
    XyzColor = 5,
    SpectralColor = 6,
    Halo = 7,
    InvalidColor = 8,
    InvalidOpacity = 9,
    InvalidShininess = 10,
    InvalidOpticalDensity = 11,
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool startsWith(const char* p, const char* end, const char* word) {
    std::size_t n = std::strlen(word);
    return std::size_t(end - p) >= n && std::memcmp(p, word, n) == 0;
}

void report(MtlReadState& state, std::uint16_t number) {
    if (state.countMessage(number))
        state.sink->report(number, state.line, 0);
}

// One number at p, as "%f" would read it (leading blanks skipped, whatever
// follows ignored), but with '.' as the decimal point in every locale. A
// lone '.' is no number.
bool readFloat(const char*& p, float& out) {
    const char* end;
    double value = parseReal(p, &end);
    bool digit = false;
    for (const char* q = p; q < end && !digit; ++q)
        digit = *q >= '0' && *q <= '9';
    if (!digit)
        return false;
    out = float(value);
    p = end;
    return true;
}

void readColor(MtlReadState& state, Tag kind, const char* value, const char* end) {
    if (startsWith(value, end, "spectral")) {
        report(state, SpectralColor);
        return;
    }
    if (startsWith(value, end, "xyz")) {
        report(state, XyzColor);
        return;
    }
    float rgb[3];
    const char* p = value;
    for (float& c : rgb) {
        // A component that is no float at all (1e400) would reach the view
        // as an infinity.
        if (!readFloat(p, c) || !std::isfinite(c)) {
            report(state, InvalidColor);
            return;
        }
    }
    Material* m = state.current;
    ColorRGBA** slot = kind == MtlImporter::Ambient    ? &m->ambient
                       : kind == MtlImporter::Diffuse  ? &m->diffuse
                       : kind == MtlImporter::Specular ? &m->specular
                                                       : &m->transmissionFilter;
    float alpha = kind == MtlImporter::TransmissionFilter ? 0.0f : 1.0f;
    Material::setColor(*slot, rgb[0], rgb[1], rgb[2], alpha);
}

// One number within [low, high]; false leaves out untouched.
bool readInRange(const char* value, float low, float high, float& out) {
    float v;
    if (!readFloat(value, v) || !(v >= low && v <= high))
        return false;
    out = v;
    return true;
}

void readOpacity(MtlReadState& state, const char* value, const char* end) {
    if (startsWith(value, end, "-halo")) {
        report(state, Halo);
        return;
    }
    if (*value == '-')
        ++value;  // "d -0.5" sets 0.5
    if (!readInRange(value, 0.0f, 1.0f, state.current->opacity))
        report(state, InvalidOpacity);
}

TextureImage** textureSlot(Material* m, Tag kind) {
    return kind == MtlImporter::AmbientMap   ? &m->ambientMap
           : kind == MtlImporter::DiffuseMap ? &m->diffuseMap
                                             : &m->specularMap;
}

void readTexture(MtlReadState& state, Tag kind, const char* value, const char* end) {
    if (value == end) {
        report(state, NoFileName);
        return;
    }
    // Options such as "-s" are not parsed: they are part of the name.
    const std::uint32_t length = std::uint32_t(end - value);
    std::int32_t found = state.texturesByName.find(
        state.textures.count(), value, length,
        [&](std::uint32_t k) -> const String& { return state.textures[k]->fileName; });
    TextureImage* image;
    if (found >= 0) {
        image = state.textures[std::uint32_t(found)];
        Material::setTexture(*textureSlot(state.current, kind), image);
        return;
    }
    ImageNode* node = MtlImporter::loadTexture(state, value, length);
    if (!node)
        return;
    image = node->image;
    image->acquire();
    delete node;
    Material::setTexture(*textureSlot(state.current, kind), image);
    if (!state.textures.append(image))
        image->release();  // not remembered: a later statement reads it again
}

void newMaterial(MtlReadState& state, const char* value, const char* end) {
    if (!state.node) {
        state.node = new MaterialsNode;
        if (!state.node)
            return;
    }
    Material* m = new Material;
    if (!m)
        return;
    m->name = String(value, std::int32_t(end - value));
    // The list holds the material; a list that cannot grow leaves the
    // statements up to the next "newmtl" with nothing to set.
    state.current = state.node->addMaterial(m) ? m : nullptr;
    m->release();
}

// A texture image with the name as written and no pixels, under a node.
ImageNode* emptyImage(const char* name, std::uint32_t length) {
    TextureImage* image = new TextureImage;
    if (!image)
        return nullptr;
    image->fileName = String(name, std::int32_t(length));
    ImageNode* node = new ImageNode(image);
    image->release();
    return node;
}

}  // namespace

MtlReadState::~MtlReadState() {
    for (TextureImage* image : textures)
        image->release();
    textures.release();
    texturesByName.release();
}

bool MtlReadState::countMessage(std::uint16_t n) {
    return counters[n]++ < 10 && sink;
}

SceneNode* MtlImporter::importFile(const char32_t* path, std::uint8_t, std::uint8_t, MessageSink* sink) {
    MtlReadState state;
    state.sink = sink;
    return parse(state, path);
}

Tag MtlImporter::tokenize(const char*& cursor, const char* end) {
    while (cursor < end && isBlank(*cursor))
        ++cursor;
    if (cursor == end)
        return Blank;
    struct Keyword {
        const char* text;
        Tag kind;
    };
    // Recognised by their leading characters alone: "Kafoo 1 2 3" is an
    // ambient colour with the value "foo 1 2 3", and any word that begins
    // with 'd' is the opacity statement.
    static constexpr Keyword keywords[] = {
        {"#", Comment},           {"Ka", Ambient},        {"Kd", Diffuse},        {"Ke", Emission},
        {"Ks", Specular},         {"Ni", OpticalDensity}, {"Ns", Shininess},      {"Tf", TransmissionFilter},
        {"Tr", Transparency},     {"d", Opacity},         {"bump", Bump},         {"illum", Illumination},
        {"newmtl", NewMaterial},  {"map_Ka", AmbientMap}, {"map_Kd", DiffuseMap}, {"map_Ks", SpecularMap},
        {"map_Ns", ShininessMap}, {"map_bump", BumpMap},  {"map_d", OpacityMap},
    };
    for (const Keyword& k : keywords) {
        if (startsWith(cursor, end, k.text)) {
            cursor += std::strlen(k.text);
            return k.kind;
        }
    }
    return Unknown;
}

MaterialsNode* MtlImporter::parse(MtlReadState& state, const char32_t* path) {
    for (std::int32_t& counter : state.counters)
        counter = 0;
    std::int32_t length = 0;
    while (path[length])
        ++length;
    std::int32_t directoryLength = length;
    while (directoryLength > 0 && path[directoryLength - 1] != U'/' && path[directoryLength - 1] != U'\\')
        --directoryLength;
    state.directory = WString(path, directoryLength);

    FileReader reader;
    if (!reader.open(WString(path, length))) {
        if (state.countMessage(CannotOpen))
            state.sink->reportWString(CannotOpen, 0, path, 0);
        return nullptr;
    }
    String text;
    while (!reader.atEnd()) {
        const std::uint32_t countBefore = reader.lineCount();
        reader.readLine(text);
        // Numbered by line ends, so that a NUL byte inside a line does not
        // shift the numbers of the lines after it.
        state.line = std::int32_t(countBefore + 1);
        const char* cursor = text.chars();
        const char* end = cursor + text.length();
        const Tag kind = tokenize(cursor, end);
        while (cursor < end && isBlank(*cursor))
            ++cursor;
        switch (kind) {
            case Unknown:
                report(state, UnknownStatement);
                continue;
            case Blank:
            case Comment:
                continue;
            case NewMaterial:
                newMaterial(state, cursor, end);
                continue;
            default:
                break;
        }
        if (!state.current) {
            report(state, NoMaterial);
            continue;
        }
        switch (kind) {
            case Ambient:
            case Diffuse:
            case Specular:
            case TransmissionFilter:
                readColor(state, kind, cursor, end);
                break;
            case Opacity:
                readOpacity(state, cursor, end);
                break;
            case Shininess:
                if (!readInRange(cursor, 0.0f, 100000.0f, state.current->shininess))
                    report(state, InvalidShininess);
                break;
            case OpticalDensity:
                if (!readInRange(cursor, 0.001f, 100.0f, state.current->opticalDensity))
                    report(state, InvalidOpticalDensity);
                break;
            case AmbientMap:
            case DiffuseMap:
            case SpecularMap:
                readTexture(state, kind, cursor, end);
                break;
            default:  // recognised and ignored
                break;
        }
    }
    if (reader.hasError() && state.countMessage(CannotOpen)) {
        // The data stopped early: the materials read so far are kept.
        state.sink->reportWString(CannotOpen, 0, path, 0);
    }
    return state.node;
}

ImageNode* MtlImporter::loadTexture(MtlReadState& state, const char* name, std::uint32_t length) {
    WString wideName;
    if (!WString::fromUtf8(name, std::int32_t(length), wideName)) {
        // A name that is not UTF-8 names no file we can open.
        if (state.countMessage(InvalidImage))
            state.sink->reportString(InvalidImage, state.line, String(name, std::int32_t(length)).chars(), 0);
        return emptyImage(name, length);
    }
    // Relative names are relative to the library's folder, not the model's.
    const bool absolute = name[0] == '/' || name[0] == '\\' || (length > 1 && name[1] == ':');
    WString path;
    if (!absolute)
        path = state.directory;
    if (!path.append(wideName))
        return nullptr;

    // Only an image reader may read a texture: a name with a model's or a
    // library's extension is reported and left unopened.
    FormatHandler* handler = FormatRegistry::importerFor(nullptr, path.chars());
    SceneNode* node = nullptr;
    if (!handler || handler->decodesImages) {
        MessageLog nested;
        nested.initNested(state.sink);
        node = FormatRegistry::importFile(nested, nullptr, path.chars(), 1, 0);
    }
    if (node && node->tag == kTagImageNode && static_cast<ImageNode*>(node)->image) {
        ImageNode* imageNode = static_cast<ImageNode*>(node);
        imageNode->image->fileName = String(name, std::int32_t(length));
        return imageNode;
    }
    if (node || handler) {
        delete node;
        if (state.countMessage(InvalidImage))
            state.sink->reportString(InvalidImage, state.line, String(name, std::int32_t(length)).chars(), 0);
    }
    return emptyImage(name, length);
}
