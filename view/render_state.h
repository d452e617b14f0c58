// The render state that every drawing routine of the 3D view receives: the
// display switches, a cache of the GL enables, client arrays and array
// pointers (each GL call is made only when the cached value differs), the
// colours and offsets the viewer applies, the texture names the view
// created and the material applied last.
#pragma once

#include <cstdint>

#include "runtime/array.h"
#include "view/mesh_buffers.h"

class Material;
class MeshInterface;
class TextureImage;

class RenderState {
public:
    // Display switches (RenderState::displayFlags).
    enum DisplayFlag : std::uint32_t {
        ShowFaces = 0x2,
        ShowVertices = 0x4,
        ShowWireframe = 0x8,
        ShowTextures = 0x10,
        ShowBackFaces = 0x20,
        ColoredBackFaces = 0x40,
        SelectionEdges = 0x80,
        SelectionSolid = 0x100,
        SelectionBoxes = 0x200,
        ShowLighting = 0x400,
        FlatShading = 0x800,
    };
    // Cached GL state (RenderState::glState).
    enum GLStateBit : std::uint32_t {
        Texture2D = 0x1,
        VertexArray = 0x2,
        NormalArray = 0x4,
        TexCoordArray = 0x8,
        Lighting = 0x100,
        Blending = 0x200,
        DepthTest = 0x400,
        DepthWrites = 0x800,
        FaceCulling = 0x1000,
        FlatShadeModel = 0x2000,
        ColorMaterial = 0x4000,
    };

    RenderState();
    ~RenderState();
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    // Enables or disables one of the enable bits (Texture2D, Lighting,
    // Blending, DepthTest, FaceCulling, ColorMaterial) through the cache.
    void setEnabled(std::uint32_t bit, bool on);
    void setDepthWrites(bool on);
    void setFlatShading(bool on);
    bool isOn(std::uint32_t bit) const { return (glState & bit) != 0; }
    // Writes every enable bit of glState to the context, whatever it holds.
    void applyCachedState();

    // Client arrays through the cache; a pointer call is made only when the
    // array was off or the data moved. With a buffer name, data is an offset
    // into that buffer object.
    void setVertexArray(int components, std::uint32_t glType, const void* data, std::uint32_t buffer = 0);
    void setNormalArray(std::uint32_t glType, const void* data, std::uint32_t buffer = 0);
    void setTexCoordArray(const void* data, std::uint32_t buffer = 0);
    // Buffer bindings through the cache.
    void bindArrayBuffer(std::uint32_t name);
    void bindElementBuffer(std::uint32_t name);
    // The cache forgets the bindings and the array pointers (someone else
    // bound buffers, or buffers went away).
    void forgetBufferBindings();
    // The buffer objects of a mesh when they are in use and can be made.
    const MeshBuffers::VertexData* vertexBuffersOf(MeshInterface& mesh);
    // After a frame: the buffers of meshes left undrawn for long go.
    void endFrame();
    void disableVertexArray();
    void disableNormalArray();
    void disableTexCoordArray();

    void disableClientArrays();
    void deleteTextures();
    std::uint32_t createTexture();
    void bindTexture(TextureImage& image);
    void setupMaterial(Material* material);
    void setMaterialColor(const std::uint8_t rgb[3]);
    // The triangles of a mesh (faceSet -1) or of one face set, with one
    // indexed call; the positions only for drawVertexElements.
    void drawElements(MeshInterface& mesh, std::int32_t faceSet);
    void drawVertexElements(MeshInterface& mesh, std::int32_t faceSet);
    void drawBox(const float min[3], const float max[3]);

    // Hooks for a shader program; this program creates none, so they keep
    // the fixed pipeline current.
    void useProgram();
    void setMatrixUniform(const float matrix[16]);
    void setPaletteUniform(const float palette[24]);
    void setModeUniform(int mode);
    void setFlagAttribute(const std::uint8_t* flags);
    void releaseProgram();

    // Format codes of a mesh as GL enums (0 for an unknown code).
    static std::uint32_t componentType(std::uint32_t code);
    static std::uint32_t indexType(std::uint32_t code);
    static std::uint32_t primitive(std::uint32_t code);

    std::uint32_t displayFlags = 0x5e2;
    std::uint32_t glState = 0xd;
    Array<std::uint32_t> textures;
    const void* vertexArrayPointer = nullptr;
    const void* normalArrayPointer = nullptr;
    const void* texCoordArrayPointer = nullptr;
    float offsetUnit = 0.0f;
    std::uint8_t frontColor[3] = {200, 200, 200};
    std::uint8_t backTint[3] = {80, 255, 192};
    std::int32_t frameMode = 0;
    std::int32_t uniformLocations[6] = {-1, -1, -1, -1, -1, -1};
    std::uint32_t programObjects[2] = {0, 0};
    Material* currentMaterial = nullptr;
    float frontAlpha = 1.0f;
    std::uint8_t opacity = 255;
    std::uint8_t texturesInvalid = 0;
    // Draw from buffer objects uploaded once per mesh change (off: client
    // arrays and immediate mode from the mesh's own memory every pass).
    std::uint8_t useVertexBuffers = 1;
    MeshBuffers buffers;
    std::uint32_t arrayBuffer = 0;
    std::uint32_t elementBuffer = 0;
    std::uint32_t vertexArrayBuffer = 0;
    std::uint32_t normalArrayBuffer = 0;
    std::uint32_t texCoordArrayBuffer = 0;

private:
    bool bindMeshArrays(MeshInterface& mesh, std::int32_t faceSet, bool withAttributes);
    // The face that material colours go to (GL_FRONT_AND_BACK or GL_FRONT).
    std::uint32_t colorFace() const;
    void applyColor(std::uint32_t face, std::uint32_t pname, const float rgba[4]);
};
