// The material library reader: the format handler "mtl" reads a Wavefront
// MTL file into a MaterialsNode holding one Material per "newmtl", in file
// order, and loads the texture images it names through the image readers.
#pragma once

#include <cstdint>

#include "formats/name_index.h"
#include "formats/static_handler.h"
#include "runtime/array.h"
#include "runtime/string.h"
#include "runtime/tag.h"

class ImageNode;
class Material;
class MaterialsNode;
class TextureImage;

// Everything one import of a library keeps while it reads.
struct MtlReadState {
    static constexpr std::uint16_t messageTotal = 12;

    MtlReadState() = default;
    ~MtlReadState();
    MtlReadState(const MtlReadState&) = delete;
    MtlReadState& operator=(const MtlReadState&) = delete;

    // True when message number n is to reach the sink: each number reaches
    // it at most ten times per library.
    bool countMessage(std::uint16_t n);

    MessageSink* sink = nullptr;
    std::int32_t counters[messageTotal] = {};
    MaterialsNode* node = nullptr;  // made by the first "newmtl"
    Material* current = nullptr;
    std::int32_t line = 0;
    // The library's path up to and including its last '/' or '\'.
    WString directory;
    // The images loaded so far, by the name as written, one reference each:
    // a name that many statements repeat is read once and shared.
    Array<TextureImage*> textures;
    NameIndex texturesByName;
};

class MtlImporter final : public StaticHandler<MtlImporter> {
public:
    static constexpr const char* key = "mtl";
    static constexpr std::uint16_t messageTotal = MtlReadState::messageTotal;
    static const char* const messages[messageTotal];

    // Statement kinds: four-character codes of the keywords, 0 for a word
    // that is no keyword, 1 for a blank line.
    static constexpr Tag Unknown = 0;
    static constexpr Tag Blank = 1;
    static constexpr Tag Ambient = makeTag("Ka");
    static constexpr Tag Diffuse = makeTag("Kd");
    static constexpr Tag Emission = makeTag("Ke");
    static constexpr Tag Specular = makeTag("Ks");
    static constexpr Tag OpticalDensity = makeTag("Ni");
    static constexpr Tag Shininess = makeTag("Ns");
    static constexpr Tag TransmissionFilter = makeTag("Tf");
    static constexpr Tag Transparency = makeTag("Tr");
    static constexpr Tag Opacity = makeTag("d");
    static constexpr Tag Bump = makeTag("bump");
    static constexpr Tag Illumination = makeTag("ilum");
    static constexpr Tag AmbientMap = makeTag("mpKa");
    static constexpr Tag DiffuseMap = makeTag("mpKd");
    static constexpr Tag SpecularMap = makeTag("mpKs");
    static constexpr Tag ShininessMap = makeTag("mpNs");
    static constexpr Tag BumpMap = makeTag("mpbp");
    static constexpr Tag OpacityMap = makeTag("mpd");
    static constexpr Tag NewMaterial = makeTag("newm");
    static constexpr Tag Comment = makeTag("cmnt");

    // The flags are ignored. The library, or null when the file cannot be
    // read or defines no material.
    SceneNode* importFile(const char32_t* path, std::uint8_t kindFlag, std::uint8_t doubleFlag,
                          MessageSink* sink) override;

    static MaterialsNode* parse(MtlReadState& state, const char32_t* path);
    // Classifies the statement at cursor by the leading characters of its
    // keyword and moves cursor past the keyword.
    static Tag tokenize(const char*& cursor, const char* end);
    // A node whose image carries the name as written, with pixels when the
    // file was read; null only when memory ran out.
    static ImageNode* loadTexture(MtlReadState& state, const char* name, std::uint32_t length);
};
