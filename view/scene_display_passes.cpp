// The two walks of the scene display, the visitors of the draw passes and the
// frame preparation. Every walk holds the model lock for its whole run; the
// passes run on the GUI thread, the preparation on the worker (no GL there).
#include <GL/glew.h>

#include <cmath>

#include "engine/mesh_engine.h"
#include "model/material.h"
#include "model/mesh.h"
#include "model/scene.h"
#include "model/scene_node.h"
#include "runtime/progress_record.h"
#include "view/mesh_drawers.h"
#include "view/gl_functions.h"
#include "view/render_state.h"
#include "view/scene_display.h"

namespace {

// Holds the mutex for the length of a scope and accepts null, in which case nothing is locked. The
// mutex is recursive, so a pass may hold the lock and still call walkMeshNodes, which takes it
// again on the same thread.
class LockIfAny {
public:
    explicit LockIfAny(std::recursive_mutex* m) : mutex_(m) {
        if (mutex_)
            mutex_->lock();
    }
    ~LockIfAny() {
        if (mutex_)
            mutex_->unlock();
    }
    LockIfAny(const LockIfAny&) = delete;
    LockIfAny& operator=(const LockIfAny&) = delete;

private:
    std::recursive_mutex* mutex_;
};

// Only an opacity of exactly 1 is opaque; 0.999 already sends the reference to the second walk of
// drawFaces.
bool isTransparent(const Material* material) {
    return !(material->opacity == 1.0f);  // NaN counts as transparent
}

// True when the reference has no material, when its material is a placeholder, or when alternate
// colours replace materials altogether. The null test comes first because the last test reads the
// material.
bool drawsInDefault(const MeshReference& ref, bool alternate) {
    return !ref.material || alternate || ref.material->placeholder;
}

// Applies the reference's material (or the default one, or its display
// colour) without looking at the opacity.
void applyMaterialOf(RenderState& state, const MeshReference& ref, Material* defaultMaterial,
                     bool alternate) {
    if (drawsInDefault(ref, alternate)) {
        state.setupMaterial(defaultMaterial);
        // The reference's own red, green and blue go on top of the default material, so two
        // references that share a material can still be told apart.
        if (alternate) {
            const std::uint8_t rgb[3] = {ref.red, ref.green, ref.blue};
            state.setMaterialColor(rgb);
        }
    } else {
        state.setupMaterial(ref.material);
    }
}

// Computes the normals and texture coordinates that the current display flags call for, and only
// where a mesh lacks them. The changed flag gathers over the whole walk, so the buffers are
// invalidated at most once per preparation.
class PreparationVisitor final : public MeshNodeVisitor {
public:
    explicit PreparationVisitor(RenderState& renderState) : state(renderState) {}
    void visitMesh(SceneNode& node) override {
        Mesh* mesh = node.meshRef()->mesh;
        const std::uint32_t flags = state.displayFlags;
        // Flat shading needs one set of normals and all other shading another, so switching the
        // flag can cause a computation on the next preparation.
        if (flags & RenderState::FlatShading) {
            if (!mesh->hasFaceNormals()) {
                mesh->computeFaceNormals();
                changed = true;
            }
        } else if (!mesh->hasCurrentNormals()) {
            mesh->computeNormals();
            changed = true;
        }
        const bool textures = flags & RenderState::ShowTextures;
        const std::uint32_t kinds = flags & (RenderState::ShowLighting | RenderState::ShowWireframe |
                                             RenderState::ShowFaces);
        // Textured drawing in frame mode 0 stops here unless lighting is the only one of the three
        // kinds set. With textures and faces on, for example, neither vertex normals nor vertex
        // texture coordinates are made; with textures and lighting alone, both are.
        if (textures && state.frameMode == 0 && kinds != RenderState::ShowLighting)
            return;
        if (!mesh->hasVertexNormals()) {
            mesh->computeVertexNormals();
            changed = true;
        }
        // The vertex coordinates are derived from the raw ones once; a mesh that already has them,
        // or has no raw ones, is left alone.
        if (textures && mesh->hasRawUVs() && !mesh->hasVertexUVs()) {
            mesh->fillVertexUVsFromRaw();
            changed = true;
        }
    }
    void visitFaceSet(SceneNode&) override {}

    RenderState& state;
    // Some mesh got new normals or texture coordinates.
    bool changed = false;
};

// Sorts the references that use their own material into two walks. The first draws the opaque ones
// and only notes that it met a transparent one; the second, with transparentWalk set, draws the
// transparent ones. The same visitor object must serve both walks, since the note is kept in it.
class FacesVisitor final : public MeshNodeVisitor {
public:
    FacesVisitor(RenderState& renderState, Material* material, bool alternate)
        : state(renderState), defaultMaterial(material), alternateColors(alternate) {}
    void visitMesh(SceneNode& node) override {
        // A mesh node with children is left to its face set nodes; drawing it here as well would
        // put the same triangles on screen twice.
        if (!node.hasChildren())
            draw(*node.meshRef());
    }
    void visitFaceSet(SceneNode& node) override { draw(*node.meshRef()); }

    RenderState& state;
    Material* defaultMaterial;
    std::uint8_t alternateColors;
    std::uint8_t transparentWalk = 0;
    std::uint8_t transparentSeen = 0;

private:
    void draw(const MeshReference& ref) {
        if (drawsInDefault(ref, alternateColors)) {
            applyMaterialOf(state, ref, defaultMaterial, alternateColors);
        } else {
            const bool transparent = isTransparent(ref.material);
            // Nothing is drawn for a transparent material yet, but the flag tells drawFaces that a
            // second walk is worth its cost.
            if (!transparentWalk && transparent) {
                transparentSeen = 1;
                return;
            }
            if (transparentWalk && !transparent)
                return;
            state.setupMaterial(ref.material);
        }
        TriangleDrawer drawer(state, ref.faceSet);
        ref.mesh->acceptDrawing(drawer);
    }
};

class WireframeVisitor final : public MeshNodeVisitor {
public:
    WireframeVisitor(RenderState& renderState, bool selectedOnly)
        : state(renderState), selectionOnly(selectedOnly) {}
    void visitMesh(SceneNode& node) override {
        // As with the faces, only a mesh without children draws itself. It passes -1 where a face
        // set node passes its index.
        if (!node.hasChildren() && wanted(node))
            state.drawVertexElements(*node.meshRef()->mesh, -1);
    }
    void visitFaceSet(SceneNode& node) override {
        if (wanted(node))
            state.drawVertexElements(*node.meshRef()->mesh, node.meshRef()->faceSet);
    }

    RenderState& state;
    bool selectionOnly;

private:
    bool wanted(const SceneNode& node) const {
        // InSelection is a derived flag: drawSelection has it brought up to date before the walk,
        // and the test here relies on that.
        return !selectionOnly || node.hasFlag(SceneNode::InSelection);
    }
};

// Works per mesh, not per face set, because the face sets of a mesh refer to the same vertices.
// Its pass therefore walks with skipMeshChildren set, and visitFaceSet does nothing.
class VerticesVisitor final : public MeshNodeVisitor {
public:
    VerticesVisitor(RenderState& renderState, Material* material, bool alternate, bool used)
        : state(renderState), defaultMaterial(material), alternateColors(alternate), usedOnly(used) {}
    void visitMesh(SceneNode& node) override {
        const MeshReference& ref = *node.meshRef();
        const std::uint32_t kinds = state.displayFlags & (RenderState::ShowLighting |
                                                          RenderState::ShowWireframe | RenderState::ShowFaces);
        bool lit = false;
        // A material is applied only when lighting is the sole kind shown or the frame mode is 2.
        // Otherwise the drawer is told that the vertices are unlit.
        if (kinds == RenderState::ShowLighting || state.frameMode == 2) {
            applyMaterialOf(state, ref, defaultMaterial, alternateColors);
            lit = true;
        }
        VertexDrawer drawer(state, lit, usedOnly);
        ref.mesh->acceptDrawing(drawer);
    }
    void visitFaceSet(SceneNode&) override {}

    RenderState& state;
    Material* defaultMaterial;
    std::uint8_t alternateColors;
    std::uint8_t usedOnly;
};

class BoxesVisitor final : public MeshNodeVisitor {
public:
    explicit BoxesVisitor(RenderState& renderState) : state(renderState) {}
    void visitMesh(SceneNode& node) override { box(node); }
    void visitFaceSet(SceneNode& node) override { box(node); }

    RenderState& state;

private:
    void box(const SceneNode& node) {
        // Tests Selected, the node's own flag, and not InSelection, so this pass needs no
        // updateInSelection beforehand.
        if (!node.hasFlag(SceneNode::Selected))
            return;
        const BoundsRecord& b = node.bounds;
        // The record holds centre and half extents, while drawBox wants corners: a centre of 2
        // with a half extent of 0.5 gives 1.5 and 2.5.
        const float min[3] = {b.centre.x - b.halfExtents.x, b.centre.y - b.halfExtents.y,
                              b.centre.z - b.halfExtents.z};
        const float max[3] = {b.centre.x + b.halfExtents.x, b.centre.y + b.halfExtents.y,
                              b.centre.z + b.halfExtents.z};
        state.drawBox(min, max);
    }
};

class BoundaryVisitor final : public MeshNodeVisitor {
public:
    BoundaryVisitor(RenderState& renderState, const float (*table)[3]) : state(renderState), colors(table) {}
    void visitMesh(SceneNode& node) override {
        // The same division as for the wireframe: a mesh without children draws with -1, and
        // otherwise its face set nodes draw their own parts.
        if (!node.hasChildren())
            drawBoundaryEdges(state, colors, node.meshRef()->mesh, -1);
    }
    void visitFaceSet(SceneNode& node) override {
        drawBoundaryEdges(state, colors, node.meshRef()->mesh, node.meshRef()->faceSet);
    }

    RenderState& state;
    const float (*colors)[3];
};

// The engine is used without a test, so the visitor may only be made when there is one;
// drawOverlays checks that first.
class LockedVerticesVisitor final : public MeshNodeVisitor {
public:
    LockedVerticesVisitor(RenderState& renderState, MeshEngine* meshEngine)
        : state(renderState), engine(meshEngine) {}
    void visitMesh(SceneNode& node) override {
        Mesh* mesh = node.meshRef()->mesh;
        // The engine keeps its fixed vertices under the mesh's engineIndex, not under the scene
        // node.
        drawFixedVertices(state, mesh, engine->fixedVertices(mesh->engineIndex));
    }
    void visitFaceSet(SceneNode&) override {}

    RenderState& state;
    MeshEngine* engine;
};

}  // namespace

void SceneDisplay::walkMeshNodes(MeshNodeVisitor& visitor, bool skipMeshChildren) {
    SceneNode* start = drawStart();
    if (!start)
        return;
    // The lock also guards the iterator, a member that both walks share. A visitor must not start
    // another walk on the same display, since that would move the iterator under the running loop.
    LockIfAny lock(modelLock);
    // PushMatrix and MultMatrixf act on whichever matrix stack is current, so the model-view stack
    // is chosen before the loop.
    gl().MatrixMode(GL_MODELVIEW);
    walk.restart(start);
    while (SceneNode* n = walk.current) {
        // One comparison checks that Enabled is set and Hidden is clear. A node that fails is left
        // with nextSibling, so its whole subtree is skipped, even children that are enabled
        // themselves.
        if ((n->flags & (SceneNode::Enabled | SceneNode::Hidden)) != SceneNode::Enabled) {
            walk.nextSibling();
            continue;
        }
        // The iterator moves on before the node is used. The continue below for nodes without a
        // mesh would otherwise loop on the same node forever.
        if (skipMeshChildren && n->tag == kTagMeshNode)
            walk.nextSibling();
        else
            walk.next();
        MeshReference* ref = n->meshRef();
        if (!ref || !ref->mesh)
            continue;
        // Each node multiplies its world matrix onto the camera's matrix alone. The pop restores
        // that for the next node, so matrices of parents and siblings do not pile up.
        gl().PushMatrix();
        if (n->worldMatrix)
            gl().MultMatrixf(&n->worldMatrix->matrix.m[0][0]);
        if (n->tag == kTagFaceSetNode)
            visitor.visitFaceSet(*n);
        else
            visitor.visitMesh(*n);
        gl().PopMatrix();
    }
}

// Starts at the models even while a node is isolated, so meshes outside the isolated branch are
// prepared as well. It makes no GL call, which is what allows it to run on the worker.
void SceneDisplay::walkForPreparation(MeshNodeVisitor& visitor) {
    if (!scene || !scene->models)
        return;
    LockIfAny lock(modelLock);
    walk.restart(scene->models);
    while (SceneNode* n = walk.current) {
        if ((n->flags & (SceneNode::Enabled | SceneNode::Hidden)) != SceneNode::Enabled) {
            walk.nextSibling();
            continue;
        }
        // Normals and texture coordinates belong to the mesh, so its children are skipped and
        // visitFaceSet is not called in this walk.
        if (n->tag == kTagMeshNode)
            walk.nextSibling();
        else
            walk.next();
        MeshReference* ref = n->meshRef();
        if (ref && ref->mesh && n->tag == kTagMeshNode)
            visitor.visitMesh(*n);
    }
}

void SceneDisplay::prepareForVisualization(RenderState& state) {
    if (!scene)
        return;
    if (progress) {
        progress->startOperation("Preparing model for visualization...", nullptr, 0);
        progress->startStage("Analyzing model", makeTag("PCFD"));
    }
    PreparationVisitor visitor(state);
    walkForPreparation(visitor);
    // Only buffer bookkeeping: the buffers are compared and uploaded at the next draw.
    if (visitor.changed)
        state.buffers.invalidate();
    // The edge classes and the boundary edges that the frame's boundary pass
    // draws, and the used-vertex lists of the vertex pass, are made here on
    // the worker rather than in paint.
    if (!engine)
        return;
    // The walk has released its own lock by now, and the engine's lists need it again.
    LockIfAny lock(modelLock);
    // The result is ignored here: what counts is that the edges are collected, so that
    // drawBoundaries finds them ready.
    if (showAllBoundaries)
        collectBoundaries();
    if (hierarchyMode)
        engine->updateUsedVertexLists();
}

void SceneDisplay::drawFaces(RenderState& state) {
    if (!scene)
        return;
    FacesVisitor visitor(state, scene->defaultMaterial, alternateMaterialColors);
    walkMeshNodes(visitor, false);
    // The transparent references come after all opaque ones, so that they blend over what is
    // already in the frame. A scene without any costs a single walk.
    if (visitor.transparentSeen) {
        visitor.transparentWalk = 1;
        walkMeshNodes(visitor, false);
    }
}

void SceneDisplay::drawWireframe(RenderState& state) {
    WireframeVisitor visitor(state, false);
    walkMeshNodes(visitor, false);
}

void SceneDisplay::drawVertices(RenderState& state) {
    if (!scene)
        return;
    // Taken before the used-vertex lists are updated and held through the walk, so the lists
    // cannot change between the two.
    LockIfAny lock(modelLock);
    bool usedOnly = false;
    if (hierarchyMode && engine) {
        // When the preparation has already run, this call repeats its request; it is kept so that
        // the pass does not depend on that.
        engine->updateUsedVertexLists();
        usedOnly = true;
    }
    VerticesVisitor visitor(state, scene->defaultMaterial, alternateMaterialColors, usedOnly);
    walkMeshNodes(visitor, true);
}

void SceneDisplay::drawSelection(RenderState& state) {
    SceneNode* start = drawStart();
    if (!start)
        return;
    LockIfAny lock(modelLock);
    // Must run before the walk, which filters on the flags set here. The lock spans both steps, so
    // no other holder of it can change the selection in between.
    start->updateInSelection();
    WireframeVisitor visitor(state, true);
    walkMeshNodes(visitor, false);
}

void SceneDisplay::drawSelectionBoxes(RenderState& state) {
    BoxesVisitor visitor(state);
    walkMeshNodes(visitor, false);
}

void SceneDisplay::drawOverlays(RenderState& state) {
    if (!scene)
        return;
    LockIfAny lock(modelLock);
    if (showAllBoundaries)
        drawBoundaries(state);
    // The count is asked first because a walk over the scene for no fixed vertices would be
    // wasted.
    if (showFixedVertices && engine && engine->fixedVertexCount() != 0) {
        LockedVerticesVisitor visitor(state, engine);
        walkMeshNodes(visitor, true);
    }
}

bool SceneDisplay::collectBoundaries() {
    // With all five switches off the engine is not asked at all, and boundaryMask keeps its last
    // value. Turning the same switches on again then needs no new collection unless the edge
    // classes were rebuilt.
    if (!engine || !(showSurfaceBoundaries || showNormalBoundaries || showTextureBoundaries ||
                     showMaterialBoundaries || showSmoothingGroupBoundaries))
        return false;
    const bool rebuilt = engine->buildEdgeClasses(false);
    // One bit for each kind of boundary, except smoothing groups, which set two. Surface and
    // smoothing group boundaries alone give 0x31; all five give 0x3f.
    const std::uint8_t mask = (showSurfaceBoundaries ? 0x01 : 0) | (showNormalBoundaries ? 0x02 : 0) |
                              (showTextureBoundaries ? 0x04 : 0) | (showMaterialBoundaries ? 0x08 : 0) |
                              (showSmoothingGroupBoundaries ? 0x30 : 0);
    // The collected edges depend on both the edge classes and the mask, so a change in either one
    // makes them stale. The mask is stored only after a collection, which keeps it in step with
    // the edges the engine holds.
    if (rebuilt || mask != boundaryMask) {
        const std::uint32_t n = engine->collectBoundaryEdges(mask);
        boundaryMask = mask;
        return n != 0;
    }
    // Nothing changed, so the edges of the last collection stand and only their presence is
    // reported.
    return engine->boundaryEdgeCategories() != 0;
}

void SceneDisplay::drawBoundaries(RenderState& state) {
    // Normally the frame preparation collected them already, and this finds
    // nothing to rebuild.
    if (!collectBoundaries())
        return;
    // Set once before the walk, since all boundary kinds share one width.
    gl().LineWidth(boundaryWidth);
    BoundaryVisitor visitor(state, boundaryColors);
    walkMeshNodes(visitor, false);
}
