// The render-state cache: GL enables, client arrays, materials, textures and
// the indexed draw of a mesh.
#include <GL/glew.h>

#include "view/gl_functions.h"
#include "view/render_state.h"

#include <cmath>

#include "model/material.h"
#include "model/mesh_interface.h"
#include "model/texture_image.h"

namespace {

// Sends GL only what differs from the cached state and draws a mesh with one indexed call. A
// caller applies the material first, because setupMaterial decides whether texturing is on and
// bindMeshArrays reads that to choose the texture coordinates. The draw takes its arrays from
// buffer objects when vertexBuffersOf supplies them, and from the mesh's own memory otherwise. The
// cache is right only while GL state changes through these methods; after outside changes
// applyCachedState writes the enables again.
constexpr std::uint32_t kFreeTexture = 0xFFFFFFFFu;

// Returns 0 for bits that have no glEnable target here, such as DepthWrites; setEnabled then
// leaves both GL and the cache alone.
GLenum enableTarget(std::uint32_t bit) {
    switch (bit) {
    case RenderState::Texture2D: return GL_TEXTURE_2D;
    case RenderState::Lighting: return GL_LIGHTING;
    case RenderState::Blending: return GL_BLEND;
    case RenderState::DepthTest: return GL_DEPTH_TEST;
    case RenderState::FaceCulling: return GL_CULL_FACE;
    case RenderState::ColorMaterial: return GL_COLOR_MATERIAL;
    default: return 0;
    }
}

// The alpha a colour may carry: a NaN opacity draws as fully transparent.
float colorAlpha(float d) {
    if (std::isnan(d))
        return 0.0f;
    return d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
}

}  // namespace

RenderState::RenderState() = default;

RenderState::~RenderState() {
    textures.release();
}

void RenderState::setEnabled(std::uint32_t bit, bool on) {
    if (isOn(bit) == on)
        return;
    const GLenum target = enableTarget(bit);
    if (!target)
        return;
    if (on) {
        gl().Enable(target);
        glState |= bit;
    } else {
        gl().Disable(target);
        glState &= ~bit;
    }
}

void RenderState::setDepthWrites(bool on) {
    if (isOn(DepthWrites) == on)
        return;
    gl().DepthMask(on ? GL_TRUE : GL_FALSE);
    glState = on ? (glState | DepthWrites) : (glState & ~DepthWrites);
}

void RenderState::setFlatShading(bool on) {
    if (isOn(FlatShadeModel) == on)
        return;
    gl().ShadeModel(on ? GL_FLAT : GL_SMOOTH);
    glState = on ? (glState | FlatShadeModel) : (glState & ~FlatShadeModel);
}

void RenderState::applyCachedState() {
    for (std::uint32_t bit : {Lighting, Blending, DepthTest, FaceCulling, Texture2D, ColorMaterial}) {
        if (isOn(bit))
            gl().Enable(enableTarget(bit));
        else
            gl().Disable(enableTarget(bit));
    }
    gl().DepthMask(isOn(DepthWrites) ? GL_TRUE : GL_FALSE);
    gl().ShadeModel(isOn(FlatShadeModel) ? GL_FLAT : GL_SMOOTH);
}

// The data value alone does not identify an array in a buffer object: bindMeshArrays passes offset
// 0 for the positions of each buffered mesh, so the buffer name is compared as well. Components
// and type are not compared, so one address must keep one format.
void RenderState::setVertexArray(int components, std::uint32_t glType, const void* data,
                                 std::uint32_t buffer) {
    if (!isOn(VertexArray)) {
        gl().EnableClientState(GL_VERTEX_ARRAY);
        glState |= VertexArray;
    } else if (vertexArrayPointer == data && vertexArrayBuffer == buffer) {
        return;
    }
    // Bound first, because glVertexPointer records the array buffer bound at the moment of the
    // call.
    bindArrayBuffer(buffer);
    gl().VertexPointer(components, glType, 0, data);
    vertexArrayPointer = data;
    vertexArrayBuffer = buffer;
}

void RenderState::setNormalArray(std::uint32_t glType, const void* data, std::uint32_t buffer) {
    if (!isOn(NormalArray)) {
        gl().EnableClientState(GL_NORMAL_ARRAY);
        glState |= NormalArray;
    } else if (normalArrayPointer == data && normalArrayBuffer == buffer) {
        return;
    }
    bindArrayBuffer(buffer);
    gl().NormalPointer(glType, 0, data);
    normalArrayPointer = data;
    normalArrayBuffer = buffer;
}

void RenderState::setTexCoordArray(const void* data, std::uint32_t buffer) {
    if (!isOn(TexCoordArray)) {
        gl().EnableClientState(GL_TEXTURE_COORD_ARRAY);
        glState |= TexCoordArray;
    } else if (texCoordArrayPointer == data && texCoordArrayBuffer == buffer) {
        return;
    }
    bindArrayBuffer(buffer);
    gl().TexCoordPointer(2, GL_FLOAT, 0, data);
    texCoordArrayPointer = data;
    texCoordArrayBuffer = buffer;
}

void RenderState::bindArrayBuffer(std::uint32_t name) {
    if (arrayBuffer == name || !gl().BindBuffer)
        return;
    gl().BindBuffer(GL_ARRAY_BUFFER, name);
    arrayBuffer = name;
}

void RenderState::bindElementBuffer(std::uint32_t name) {
    if (elementBuffer == name || !gl().BindBuffer)
        return;
    gl().BindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    elementBuffer = name;
}

void RenderState::forgetBufferBindings() {
    // GL resets a binding to 0 when the bound buffer is deleted, which is the state recorded here.
    arrayBuffer = elementBuffer = 0;
    // An impossible name, so that the next pointer call is made whatever it names.
    vertexArrayBuffer = normalArrayBuffer = texCoordArrayBuffer = 0xFFFFFFFFu;
}

const MeshBuffers::VertexData* RenderState::vertexBuffersOf(MeshInterface& mesh) {
    // The buffer path draws with GL_UNSIGNED_INT indices, so meshes with other index types go
    // through client arrays.
    if (!useVertexBuffers || mesh.indexType != Int32Data)
        return nullptr;
    return buffers.vertexData(*this, mesh);
}

void RenderState::endFrame() {
    bindArrayBuffer(0);
    bindElementBuffer(0);
    // A changed count means that buffers went away. GL may give a deleted name to the next mesh,
    // whose offset 0 would then match the cached pointer, and its pointer call would be skipped.
    const std::size_t before = buffers.meshCount();
    buffers.endFrame();
    if (buffers.meshCount() != before)
        forgetBufferBindings();
}

void RenderState::disableVertexArray() {
    if (isOn(VertexArray)) {
        gl().DisableClientState(GL_VERTEX_ARRAY);
        glState &= ~VertexArray;
    }
}

void RenderState::disableNormalArray() {
    if (isOn(NormalArray)) {
        gl().DisableClientState(GL_NORMAL_ARRAY);
        glState &= ~NormalArray;
    }
}

void RenderState::disableTexCoordArray() {
    if (isOn(TexCoordArray)) {
        gl().DisableClientState(GL_TEXTURE_COORD_ARRAY);
        glState &= ~TexCoordArray;
    }
}

void RenderState::disableClientArrays() {
    setEnabled(Texture2D, false);
    disableVertexArray();
    disableNormalArray();
    disableTexCoordArray();
    // What is drawn next (QPainter among others) expects no buffer bound.
    bindArrayBuffer(0);
    bindElementBuffer(0);
    // Texturing was just turned off, so the next setupMaterial must not skip the last material as
    // already applied.
    currentMaterial = nullptr;
}

void RenderState::deleteTextures() {
    texturesInvalid = 0;
    for (std::uint32_t& name : textures) {
        if (name == kFreeTexture)
            continue;
        const GLuint n = name;
        gl().DeleteTextures(1, &n);
        name = kFreeTexture;
    }
    textures.clear();
    // The model was cleared: its meshes' buffers go with the textures.
    buffers.release();
    forgetBufferBindings();
    disableClientArrays();
}

std::uint32_t RenderState::createTexture() {
    GLuint name = 0;
    gl().GenTextures(1, &name);
    for (std::uint32_t& slot : textures) {
        if (slot == kFreeTexture) {
            slot = name;
            return name;
        }
    }
    if (textures.reserve(textures.count() + 1))
        textures.append(name);
    return name;
}

void RenderState::bindTexture(TextureImage& image) {
    setEnabled(Texture2D, true);
    // A name of -1 marks an image not yet uploaded. The pixels are sent once; later binds reuse
    // the name and do not notice changed pixels.
    if (image.textureName != -1) {
        gl().BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(image.textureName));
        return;
    }
    const std::uint32_t name = createTexture();
    gl().BindTexture(GL_TEXTURE_2D, name);
    image.textureName = static_cast<std::int32_t>(name);
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // GL's default minifying filter needs mipmaps, and only level 0 is uploaded; without this line
    // the texture would be incomplete and not applied.
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                    image.pixels.data());
}

// When back faces have a colour of their own this returns GL_FRONT, and the callers set GL_BACK
// separately. The initial flags 0x5e2 contain both 0x20 and 0x40, so that is the starting case.
std::uint32_t RenderState::colorFace() const {
    return (displayFlags & ShowBackFaces) && !(displayFlags & ColoredBackFaces) ? GL_FRONT_AND_BACK
                                                                                : GL_FRONT;
}

void RenderState::applyColor(std::uint32_t face, std::uint32_t pname, const float rgba[4]) {
    // With lighting off GL ignores material colours, so the current colour is set instead and
    // pname plays no part.
    if (isOn(Lighting)) {
        gl().Materialfv(face, pname, rgba);
    } else {
        gl().ColorMaterial(face, GL_AMBIENT_AND_DIFFUSE);
        gl().Color3f(rgba[0], rgba[1], rgba[2]);
    }
}

namespace {

bool drawableImage(const TextureImage* image) {
    if (!image || image->width <= 0 || image->height <= 0)
        return false;
    // In 32 bits a 32768 by 32768 image would wrap to 0 bytes and pass the size test with hardly
    // any pixels; 64 bits hold the true 4294967296.
    const std::uint64_t bytes = std::uint64_t(image->width) * std::uint64_t(image->height) * 4;
    return image->pixels.data() && image->pixels.count() >= bytes;
}

// With the initial backTint of 80, 255, 192 the default grey 0.8 becomes about 0.25, 0.80, 0.60;
// alpha passes through.
void tinted(const float rgba[4], const std::uint8_t tint[3], float out[4]) {
    for (int i = 0; i < 3; ++i)
        out[i] = rgba[i] * (tint[i] / 255.0f);
    out[3] = rgba[3];
}

}  // namespace

void RenderState::setupMaterial(Material* material) {
    // Compared by address only: after a change to the material's fields or to displayFlags,
    // currentMaterial has to be cleared, as disableClientArrays does, for the change to reach GL.
    if (material == currentMaterial)
        return;
    currentMaterial = material;
    const float d = material ? material->opacity : 1.0f;
    const float alpha = colorAlpha(d);
    // Only an exact 1 counts as opaque. An opacity of 0.5 turns blending on and depth writes off,
    // so the surface does not hide what is drawn behind it later; 1.5 is clamped to alpha 1 but
    // still takes the blended path.
    const bool opaque = d == 1.0f;
    setEnabled(Blending, !opaque);
    setDepthWrites(opaque);

    // An image with fewer pixel bytes than its size needs counts as no texture, since glTexImage2D
    // would read past their end.
    if ((displayFlags & ShowTextures) && material && drawableImage(material->diffuseMap))
        bindTexture(*material->diffuseMap);
    else
        setEnabled(Texture2D, false);

    const std::uint32_t face = colorFace();
    const bool tintBack = (displayFlags & ShowBackFaces) && (displayFlags & ColoredBackFaces);
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    if (material && material->diffuse) {
        diffuse[0] = material->diffuse->r;
        diffuse[1] = material->diffuse->g;
        diffuse[2] = material->diffuse->b;
        diffuse[3] = alpha;
    }
    applyColor(face, GL_DIFFUSE, diffuse);
    float back[4];
    if (tintBack) {
        tinted(diffuse, backTint, back);
        applyColor(GL_BACK, GL_DIFFUSE, back);
    }
    if (!(displayFlags & ShowLighting))
        return;

    // A missing colour is replaced, not skipped, since material values stay in GL and the previous
    // material's would show. The replacement has alpha 1; a colour that is present takes the
    // material's alpha.
    auto colorOf = [alpha](const ColorRGBA* c, float r, float g, float b, float out[4]) {
        if (c) {
            out[0] = c->r, out[1] = c->g, out[2] = c->b, out[3] = alpha;
        } else {
            out[0] = r, out[1] = g, out[2] = b, out[3] = 1.0f;
        }
    };
    float ambient[4];
    colorOf(material ? material->ambient : nullptr, 0.2f, 0.2f, 0.2f, ambient);
    gl().Materialfv(face, GL_AMBIENT, ambient);
    if (tintBack) {
        tinted(ambient, backTint, back);
        gl().Materialfv(GL_BACK, GL_AMBIENT, back);
    }
    float emission[4];
    colorOf(material ? material->extraColor1 : nullptr, 0, 0, 0, emission);
    gl().Materialfv(GL_FRONT_AND_BACK, GL_EMISSION, emission);
    float specular[4];
    colorOf(material ? material->specular : nullptr, 0, 0, 0, specular);
    gl().Materialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    float shininess = material ? material->shininess : 0.0f;
    if (!(shininess > 0.0f))  // NaN and negative exponents
        shininess = 0.0f;
    // GL accepts exponents from 0 to 128 and rejects others with an error, keeping the old value;
    // 200 is sent as 128.
    gl().Materialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess < 128.0f ? shininess : 128.0f);
}

void RenderState::setMaterialColor(const std::uint8_t rgb[3]) {
    const float color[4] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f, 1.0f};
    applyColor(colorFace(), GL_AMBIENT_AND_DIFFUSE, color);
    if ((displayFlags & ShowBackFaces) && (displayFlags & ColoredBackFaces)) {
        float back[4];
        tinted(color, backTint, back);
        applyColor(GL_BACK, GL_AMBIENT_AND_DIFFUSE, back);
    }
}

namespace {

const void* bufferOffset(std::uintptr_t bytes) {
    return reinterpret_cast<const void*>(bytes);
}

}  // namespace

// Does the work of both draw methods: checks the mesh, sets the arrays and issues the call. It
// returns false without drawing when compact faces, vertices, positions or indices are absent. A
// negative faceSet, or a mesh without face sets, draws the whole mesh.
bool RenderState::bindMeshArrays(MeshInterface& mesh, std::int32_t faceSet, bool withAttributes) {
    if (!mesh.hasCompactFaces())
        return false;
    const bool whole = !mesh.hasFaceSets() || faceSet < 0;
    const std::uint32_t count = whole ? mesh.cornerCount() : mesh.faceSetCornerCount(faceSet);
    const std::uint32_t* indices = whole ? mesh.triangles() : mesh.faceSetTriangles(faceSet);
    if (mesh.vertexCount() == 0 || count == 0 || !indices || !mesh.positions())
        return false;
    const GLenum mode = primitive(mesh.primitiveType);
    if (const MeshBuffers::VertexData* b = vertexBuffersOf(mesh)) {
        // The face set's triangles as a range of the mesh's index buffer.
        const std::uint32_t* all = mesh.triangles();
        // The index buffer is addressed as the mesh's own index array, so a face set with indices
        // outside that array cannot be drawn from it. The 64-bit sum cannot wrap.
        if (indices < all || std::uint64_t(indices - all) + count > mesh.cornerCount())
            return false;
        setVertexArray(3, GL_FLOAT, bufferOffset(0), b->vertexBuffer);
        // An array left on from the previous mesh would feed its normals to this one, or be read
        // past its end, so an attribute that is not set is turned off.
        if (withAttributes && b->normalType)
            setNormalArray(b->normalType, bufferOffset(b->normalOffset), b->vertexBuffer);
        else
            disableNormalArray();
        if (withAttributes && isOn(Texture2D) && b->hasUVs)
            setTexCoordArray(bufferOffset(b->uvOffset), b->vertexBuffer);
        else
            disableTexCoordArray();
        bindElementBuffer(b->indexBuffer);
        // The last argument is a byte offset: a face set that starts at corner 300 begins at 300 *
        // 4 = 1200.
        gl().DrawElements(mode, static_cast<GLsizei>(count), GL_UNSIGNED_INT,
                          bufferOffset(std::uintptr_t(indices - all) * sizeof(std::uint32_t)));
        return true;
    }
    setVertexArray(static_cast<int>(mesh.verticesPerFace()), componentType(mesh.positionType),
                   mesh.positions());
    if (withAttributes) {
        const void* normals = mesh.vertexNormals();
        const std::uint32_t format = componentType(mesh.vertexNormalFormat());
        if (normals && format)
            setNormalArray(format, normals);
        else
            disableNormalArray();
        const float* uvs = mesh.vertexUVs();
        if (isOn(Texture2D) && uvs)
            setTexCoordArray(uvs);
        else
            disableTexCoordArray();
    } else {
        disableNormalArray();
        disableTexCoordArray();
    }
    // With an element buffer bound, GL would take the indices pointer as an offset into it.
    bindElementBuffer(0);
    gl().DrawElements(mode, static_cast<GLsizei>(count), indexType(mesh.indexType), indices);
    return true;
}

void RenderState::drawElements(MeshInterface& mesh, std::int32_t faceSet) {
    bindMeshArrays(mesh, faceSet, true);
}

void RenderState::drawVertexElements(MeshInterface& mesh, std::int32_t faceSet) {
    bindMeshArrays(mesh, faceSet, false);
}

// Draws in the current colour and leaves culling and lighting off; a caller that needs them turns
// them on again through setEnabled. Culling is off so that sides facing away are drawn too.
void RenderState::drawBox(const float min[3], const float max[3]) {
    setEnabled(FaceCulling, false);
    setEnabled(Lighting, false);
    const float x0 = min[0], y0 = min[1], z0 = min[2], x1 = max[0], y1 = max[1], z1 = max[2];
    const float quads[6][4][3] = {
        {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},  // y = max
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},  // y = min
        {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}},  // z = min
        {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},  // z = max
        {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},  // x = max
        {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},  // x = min
    };
    gl().Begin(GL_QUADS);
    for (const auto& quad : quads)
        for (const auto& v : quad)
            gl().Vertex3f(v[0], v[1], v[2]);
    gl().End();
}

// With program 0, the initial value, glUseProgram selects the fixed pipeline. A location of -1
// stands for no uniform, and the upload is skipped.
void RenderState::useProgram() {
    if (gl().UseProgram)
        gl().UseProgram(programObjects[1]);
    if (uniformLocations[5] != -1 && gl().Uniform1i)
        gl().Uniform1i(uniformLocations[5], 7);
}

void RenderState::setMatrixUniform(const float matrix[16]) {
    if (uniformLocations[3] != -1 && gl().UniformMatrix4fv)
        gl().UniformMatrix4fv(uniformLocations[3], 1, GL_FALSE, matrix);
}

void RenderState::setPaletteUniform(const float palette[24]) {
    if (uniformLocations[4] != -1 && gl().Uniform3fv)
        gl().Uniform3fv(uniformLocations[4], 8, palette);
}

void RenderState::setModeUniform(int mode) {
    if (uniformLocations[5] != -1 && gl().Uniform1i)
        gl().Uniform1i(uniformLocations[5], mode & 7);
}

void RenderState::setFlagAttribute(const std::uint8_t* flags) {
    if (!gl().EnableVertexAttribArray || !gl().VertexAttribIPointer)
        return;
    gl().EnableVertexAttribArray(1);
    gl().VertexAttribIPointer(1, 1, GL_UNSIGNED_BYTE, 0, flags);
}

void RenderState::releaseProgram() {
    if (gl().DisableVertexAttribArray)
        gl().DisableVertexAttribArray(1);
    if (gl().UseProgram)
        gl().UseProgram(0);
}

std::uint32_t RenderState::componentType(std::uint32_t code) {
    static constexpr GLenum kTypes[] = {0, GL_BYTE, GL_SHORT, GL_INT, GL_FLOAT, GL_DOUBLE};
    return code < 6 ? kTypes[code] : 0;
}

std::uint32_t RenderState::indexType(std::uint32_t code) {
    static constexpr GLenum kTypes[] = {0, GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT};
    return code < 4 ? kTypes[code] : 0;
}

std::uint32_t RenderState::primitive(std::uint32_t code) {
    static constexpr GLenum kModes[] = {GL_POINTS,         GL_POINTS,       GL_LINE_STRIP, GL_LINE_LOOP,
                                        GL_LINES,          GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_TRIANGLES,
                                        GL_QUAD_STRIP,     GL_QUADS,        GL_POLYGON};
    // Codes 0 and 1 both draw points, and a code outside the table draws triangles, so 7 and 11
    // give the same mode.
    return code < 11 ? kModes[code] : GL_TRIANGLES;
}
