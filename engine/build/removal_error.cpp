// Removal error under an error limit: how far removing a vertex (with its
// co-located copies) would move the surface, so that the build can stop
// where the limit would be passed. The error is accumulated along the
// removals: every face carries the error volume inherited from the vertices
// removed before it ('#ErV', error times face size) and every border vertex
// the error of its border ('#ErA', error times edge length). A removal's
// error is the largest of the inherited volume plus the volume swept by the
// removal spread over the new faces, the distance from the removed vertex to
// the new faces that cover it, to the new edges and to the old spokes, and
// the border distance. After the removal the removed faces' error volume is
// handed on to the faces that replace them, split at a crease when there is
// one. '#Err' records, per removed vertex, the running maximum of the errors.
//
// Carrying an error bound along with the surface as it is simplified follows
// Gueziec ("Surface simplification with variable tolerance", 1995).
#include "engine/build/removal_error.h"

#include <cmath>
#include <limits>

#include "engine/build/removal_priority.h"
#include "engine/build/removal_tuning.h"
#include "engine/hierarchy_record.h"
#include "engine/vector_math.h"
#include "model/face_set_table.h"
#include "model/mesh_tags.h"

namespace {

using vector_math::cross;
using vector_math::dot;
using vector_math::sub;

// Shape quality of a triangle from its doubled-area square, the square of
// the edge opposite the shared corner and the squares of the two others; a
// degenerate triangle (zero denominator) has quality 0.
double shapeQuality(double area2, double opposite2, double a2, double b2) {
    const double shorter = a2 < b2 ? a2 : b2;
    const double longer = a2 > b2 ? a2 : b2;
    const double denominator = (opposite2 > shorter ? opposite2 : shorter) * longer;
    return denominator > 0.0 ? area2 / denominator : 0.0;
}

// Squared distance from the origin to the segment from a to a + e (e2 = |e|^2).
double segmentDistance2(const Vec3d& a, const Vec3d& e, double e2) {
    double s = e2 > 0.0 ? -dot(a, e) / e2 : 0.0;
    s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    const Vec3d c{a.x + s * e.x, a.y + s * e.y, a.z + s * e.z};
    return dot(c, c);
}

}  // namespace

float RemovalErrorMeter::removalError(const RemovalPriority& priority, const RemovalRing& ring,
                                      bool* memoryShort) {
    RemovalErrorResult& result = result_;
    result.error = 0.0f;
    const std::uint32_t total = ring.ringVertices.count();
    if (!faces_.reserve(total) || !faces_.resize(total)) {
        *memoryShort = true;
        return kRefusedError;
    }
    ErrorFace* faces = faces_.data();
    for (std::uint32_t j = 0; j < total; ++j) {
        faces[j].mLen = 0.0;
        faces[j].volume = 0.0f;
        faces[j].linkDist2 = 0.0;
        faces[j].covered = 0;
        faces[j].newEdge = 0;
    }
    const std::uint32_t* entries = ring.ringVertices.data();
    const std::uint32_t* entryFaces = ring.ringFaces.data();
    const float* faceErrorOf = faceErrors_.as<float>();
    const float* borderErrorOf = vertexErrors_.as<float>();
    const float* weightOf = priority.vertexWeights();
    const double eps = priority.segmentTolerance();

    float removal = 0.0f;
    bool notANumber = false;
    for (std::uint32_t i = 0; i < ring.memberCount; ++i) {
        const std::uint32_t begin = ring.ringBegin[i], end = ring.ringEnd[i];
        const std::uint32_t k = ring.targetEntry[i];
        result.creaseEntry[i] = -1;
        result.sinkEntry[i] = -1;
        result.hasBorderError[i] = 0;
        result.borderError[i] = 0.0f;
        result.newArea[i] = 0.0;
        result.memberError[i] = 0.0f;
        if (end - begin < 2 || k < begin || k >= end)
            return kRefusedError;
        // An open fan ends with its closing entry, which starts no face.
        const bool open = entryFaces[end - 1] == kNoIndex;
        const std::uint32_t faceEnd = open ? end - 1 : end;
        auto next = [&](std::uint32_t j) { return j + 1 == end ? begin : j + 1; };
        auto prev = [&](std::uint32_t j) { return j == begin ? end - 1 : j - 1; };
        // The entries beside the target; none on the open side of an open fan.
        const std::uint32_t kp = open && k == begin ? kNoIndex : prev(k);
        const std::uint32_t kn = open && k + 1 == end ? kNoIndex : next(k);
        const bool faceAtK = k < faceEnd;
        const bool faceAtKp = kp != kNoIndex && kp < faceEnd;
        auto touchesTarget = [&](std::uint32_t j) { return j == k || j == kp; };

        const Vec3d P = priority.position(ring.removed[i]);
        const Vec3d T = priority.position(ring.target[i]);
        const Vec3d t = sub(T, P);
        const double t2 = dot(t, t);

        // 1. Every entry.
        for (std::uint32_t j = begin; j < end; ++j) {
            ErrorFace& e = faces[j];
            const Vec3d q = priority.position(entries[j]);
            e.fromRemoved = sub(q, P);
            e.fromTarget = sub(q, T);
            e.alongTarget = dot(t, e.fromTarget);
            e.dLen2 = dot(e.fromRemoved, e.fromRemoved);
            e.gLen2 = dot(e.fromTarget, e.fromTarget);
        }

        // 2. The old faces.
        double inherited = 0.0, oldArea = 0.0, oldQuality = kNoValue;
        Vec3d sum{0.0, 0.0, 0.0};
        for (std::uint32_t j = begin; j < end; ++j) {
            ErrorFace& e = faces[j];
            if (j >= faceEnd) {
                e.faceError = 0.0f;
                e.oldNormal = {0.0, 0.0, 0.0};
                e.nLen = e.nLen2 = e.opp2 = e.cosAvg = 0.0;
                continue;
            }
            const ErrorFace& f = faces[next(j)];
            e.faceError = faceErrorOf ? faceErrorOf[entryFaces[j]] : 0.0f;
            inherited += e.faceError;
            e.oldNormal = cross(e.fromRemoved, f.fromRemoved);
            e.nLen2 = dot(e.oldNormal, e.oldNormal);
            e.nLen = std::sqrt(e.nLen2);
            sum = {sum.x + e.oldNormal.x, sum.y + e.oldNormal.y, sum.z + e.oldNormal.z};
            oldArea += e.nLen;
            const Vec3d opposite = sub(f.fromRemoved, e.fromRemoved);
            e.opp2 = dot(opposite, opposite);
            const double q = shapeQuality(e.nLen2, e.opp2, e.dLen2, f.dLen2);
            if (q < oldQuality)
                oldQuality = q;
        }
        const double sumLen = std::sqrt(dot(sum, sum));
        for (std::uint32_t j = begin; j < faceEnd; ++j) {
            ErrorFace& e = faces[j];
            e.cosAvg = e.nLen != 0.0 && sumLen != 0.0 ? dot(e.oldNormal, sum) / (e.nLen * sumLen) : 0.0;
        }

        // 3. The new faces: every old face that does not touch the target.
        double swept = 0.0, newArea = 0.0, newQuality = kNoValue, coverDistance = 0.0;
        std::uint32_t coverEntry = kNoIndex;
        for (std::uint32_t j = begin; j < faceEnd; ++j) {
            if (touchesTarget(j))
                continue;
            ErrorFace& e = faces[j];
            const ErrorFace& f = faces[next(j)];
            e.volume = static_cast<float>(std::fabs(dot(t, e.oldNormal)));
            swept += e.volume;
            e.newNormal = cross(e.fromTarget, f.fromTarget);
            e.mLen2 = dot(e.newNormal, e.newNormal);
            e.mLen = std::sqrt(e.mLen2);
            newArea += e.mLen;
            // Barycentric coordinates of P's projection, times mLen2.
            const double gg = dot(e.fromTarget, f.fromTarget);
            const double b1 = gg * f.alongTarget - f.gLen2 * e.alongTarget;
            const double b2 = gg * e.alongTarget - f.alongTarget * e.gLen2;
            if (b1 + eps >= 0.0 && b2 + eps >= 0.0 && b1 + b2 <= e.mLen2 + eps) {
                e.covered = 1;
                coverEntry = j;
                if (e.mLen != 0.0) {
                    const double distance = (double(e.faceError) + double(e.volume)) / e.mLen;
                    if (distance > coverDistance)
                        coverDistance = distance;
                }
            }
            const double q = shapeQuality(e.mLen2, e.opp2, e.gLen2, f.gLen2);
            if (q < newQuality)
                newQuality = q;
            if (sumLen != 0.0 && e.mLen != 0.0) {
                const double a = dot(e.newNormal, sum) / (sumLen * e.mLen);
                auto folds = [&](const ErrorFace& old) {
                    return old.nLen != 0.0 && dot(old.oldNormal, e.newNormal) < 0.0 && a < old.cosAvg;
                };
                if (folds(e))
                    return kRefusedError;
                if (j == kn && faceAtK && folds(faces[k]))
                    return kRefusedError;
                if (faceAtKp && next(j) == kp && folds(faces[kp]))
                    return kRefusedError;
            }
        }

        // 4. The new edges T-q.
        double edgeDistance = kNoValue;
        for (std::uint32_t j = begin; j < end; ++j) {
            if (j == k || j == kp || j == kn)
                continue;
            ErrorFace& e = faces[j];
            e.newEdge = 1;
            const double s = e.gLen2 > 0.0 ? -e.alongTarget / e.gLen2 : 0.0;
            double d2 = s <= 0.0 ? t2 : (s >= 1.0 ? e.dLen2 : t2 - e.alongTarget * e.alongTarget / e.gLen2);
            if (d2 < 0.0)
                d2 = 0.0;
            e.edgeDist2 = d2;
            if (d2 < edgeDistance)
                edgeDistance = d2;
        }
        // The new border edge of an open fan runs from the target to the far end.
        double borderLength2 = 0.0, borderDistance2 = 0.0;
        if (open) {
            const std::uint32_t far = k == begin ? end - 1 : (k == end - 1 ? begin : kNoIndex);
            if (far != kNoIndex && faces[far].newEdge) {
                borderLength2 = faces[far].gLen2;
                borderDistance2 = faces[far].edgeDist2;
            }
        }

        // 5. Without a covering face, the distance to the old link and the new edges.
        const bool covered = coverEntry != kNoIndex;
        double linkDistance = kNoValue;
        if (!covered && faceEnd > begin) {
            linkDistance = edgeDistance;
            for (std::uint32_t j = begin; j < faceEnd; ++j) {
                ErrorFace& e = faces[j];
                e.linkDist2 =
                    segmentDistance2(e.fromRemoved, sub(faces[next(j)].fromRemoved, e.fromRemoved), e.opp2);
                if (e.linkDist2 < linkDistance)
                    linkDistance = e.linkDist2;
            }
        }

        // 6. How far each new edge passes from the old spokes P-q.
        double spokeDistance = 0.0;
        for (std::uint32_t j = begin; j < end; ++j) {
            const ErrorFace& e = faces[j];
            if (!e.newEdge)
                continue;
            double nearest = kNoValue;
            for (std::uint32_t l = begin; l < end; ++l) {
                if (l == j || l == k)
                    continue;
                const ErrorFace& spoke = faces[l];
                const double b = dot(e.fromTarget, spoke.fromRemoved);
                const double denominator = e.gLen2 * spoke.dLen2 - b * b;
                if (denominator < eps)
                    continue;
                const double te = dot(spoke.fromRemoved, t);
                const double s = (b * te - spoke.dLen2 * e.alongTarget) / denominator;
                const double u = (e.gLen2 * te - b * e.alongTarget) / denominator;
                if (s < 0.0 || s > 1.0 || u < 0.0 || u > 1.0)
                    continue;
                const Vec3d c{t.x + s * e.fromTarget.x - u * spoke.fromRemoved.x,
                              t.y + s * e.fromTarget.y - u * spoke.fromRemoved.y,
                              t.z + s * e.fromTarget.z - u * spoke.fromRemoved.z};
                const double d2 = dot(c, c);
                if (d2 < nearest)
                    nearest = d2;
            }
            if (nearest == kNoValue)
                nearest = e.edgeDist2;
            if (nearest > spokeDistance)
                spokeDistance = nearest;
        }
        if (!covered && linkDistance != kNoValue && linkDistance > spokeDistance)
            spokeDistance = linkDistance;

        // 7. Slivers and folds by area.
        newArea += priority.areaTolerance();
        result.newArea[i] = newArea;
        if (newQuality < kErrorQualityDrop * oldQuality && newQuality < kErrorSliverQuality)
            return kRefusedError;
        if ((oldArea + priority.areaTolerance()) * kErrorAreaGrowth < newArea)
            return kRefusedError;

        // 8. Where the error goes: along a crease, else into one new face.
        if (open) {
            result.sinkEntry[i] = static_cast<std::int32_t>(end - 2);
        } else {
            double largest = 0.0, second = 0.0;
            std::uint32_t crease = kNoIndex;
            bool measured = true;
            for (std::uint32_t j = begin; j < end && measured; ++j) {
                const ErrorFace& e = faces[j];
                if (!e.newEdge)
                    continue;
                const ErrorFace& before = faces[prev(j)];
                if (before.nLen == 0.0 || e.nLen == 0.0 || before.mLen == 0.0 || e.mLen == 0.0) {
                    measured = false;
                    break;
                }
                const double oldCos = dot(before.oldNormal, e.oldNormal) / (before.nLen * e.nLen);
                const double newCos = dot(before.newNormal, e.newNormal) / (before.mLen * e.mLen);
                const double value = std::fabs((oldCos + newCos) / 2.0 - 1.0);
                if (value > largest) {
                    second = largest;
                    largest = value;
                    crease = j;
                } else if (value > second) {
                    second = value;
                }
            }
            if (measured && crease != kNoIndex && largest > kCreaseThreshold &&
                kCreaseDominance * second < largest)
                result.creaseEntry[i] = static_cast<std::int32_t>(crease);
            else
                result.sinkEntry[i] = static_cast<std::int32_t>(covered ? coverEntry : kn);
        }

        // 9. The border: the new border edge inherits the error of the two it replaces.
        double borderDistance = 0.0;
        if (open && borderLength2 > 0.0) {
            const double w1 = borderErrorOf ? borderErrorOf[ring.removed[i]] : 0.0;
            const double w2 = borderErrorOf ? borderErrorOf[entries[end - 1]] : 0.0;
            const double lb = std::sqrt(borderLength2);
            const double db = std::sqrt(borderDistance2);
            const double e = db + (w1 + w2) / lb;
            double eb = e * e;
            if (faces[begin].dLen2 > 0.0 && w1 * w1 / faces[begin].dLen2 > eb)
                eb = w1 * w1 / faces[begin].dLen2;
            if (faces[end - 1].dLen2 > 0.0 && w2 * w2 / faces[end - 1].dLen2 > eb)
                eb = w2 * w2 / faces[end - 1].dLen2;
            result.borderError[i] = static_cast<float>(eb != e * e ? lb * std::sqrt(eb) : db * lb + w1 + w2);
            result.hasBorderError[i] = 1;
            borderDistance = std::sqrt(eb);
        }

        // 10. The member's error.
        float error = static_cast<float>((inherited + swept) / newArea);
        if (!(newArea > 0.0))
            error = inherited + swept > 0.0 ? kRefusedError : 0.0f;
        const float spoke = static_cast<float>(std::sqrt(spokeDistance));
        const float cover = static_cast<float>(coverDistance);
        const float border = static_cast<float>(borderDistance);
        error = spoke > error ? spoke : error;
        error = cover > error ? cover : error;
        error = border > error ? border : error;
        if (weightOf)
            error *= weightOf[ring.removed[i]];
        error = priority.errorInModelUnits(error);
        result.memberError[i] = error;
        if (error != error)
            notANumber = true;
        else if (error > removal)
            removal = error;
    }
    // A member whose error is not a number (broken positions) makes the
    // whole removal so, and no limit takes it.
    if (notANumber)
        removal = std::numeric_limits<float>::quiet_NaN();
    result.error = removal;
    return removal;
}

void RemovalErrorMeter::distributeFaceErrors(const MeshGeometryBase& g, const RemovalRing& ring,
                                             HierarchyRecord& r, bool* memoryShort) {
    RemovalErrorResult& result = result_;
    if (result.error > r.maxError)
        r.maxError = result.error;
    float* err = r.errorChannel.as<float>();
    float* faceError = faceErrors_.as<float>();
    float* borderError = vertexErrors_.as<float>();
    const std::uint32_t* setOf =
        g.faceSets && g.faceSets->faceSetIndex.data ? g.faceSets->faceSetIndex.as<std::uint32_t>() : nullptr;
    // The face set a removal counts in: that of the face of its target's first corner.
    auto setOfTarget = [&](std::uint32_t target) -> std::uint32_t {
        if (!setOf)
            return kNoIndex;
        const std::uint32_t c = g.vertexCorner[target];
        if (c == kNoIndex)
            return kNoIndex;
        const std::uint32_t s = setOf[faceOfCorner(c)];
        return s < r.faceSetError.count() ? s : kNoIndex;
    };

    const ErrorFace* faces = faces_.data();
    const std::uint32_t* entryFaces = ring.ringFaces.data();
    for (std::uint32_t i = 0; i < ring.memberCount; ++i) {
        const std::uint32_t u = ring.removed[i];
        const std::uint32_t set = setOfTarget(ring.target[i]);
        float reached = r.maxError;
        if (set != kNoIndex) {
            float& e = r.faceSetError[set];
            if (result.memberError[i] > e)
                e = result.memberError[i];
            reached = e;
        }
        if (err)
            err[u] = reached;

        // The two sides of the target, each starting with its removed face.
        const std::uint32_t begin = ring.ringBegin[i], end = ring.ringEnd[i];
        const std::uint32_t k = ring.targetEntry[i];
        const bool open = entryFaces[end - 1] == kNoIndex;
        const std::uint32_t entryCount = end - begin;
        Array<std::int32_t>& a = result.sideA;
        Array<std::int32_t>& b = result.sideB;
        a.clear();
        b.clear();
        if (!a.reserve(entryCount) || !b.reserve(entryCount)) {
            *memoryShort = true;
            continue;
        }
        const std::int32_t sink = result.sinkEntry[i];
        const std::int32_t crease = result.creaseEntry[i];
        if (!open) {
            std::uint32_t j = k;
            for (std::uint32_t steps = 0; steps < entryCount; ++steps) {
                if (std::int32_t(j) == crease)
                    break;
                a.append(std::int32_t(j));
                if (std::int32_t(j) == sink)
                    break;
                j = j + 1 == end ? begin : j + 1;
            }
            j = k == begin ? end - 1 : k - 1;
            for (std::uint32_t steps = 0; steps < entryCount; ++steps) {
                b.append(std::int32_t(j));
                if (std::int32_t(j) == sink || std::int32_t(j) == crease)
                    break;
                j = j == begin ? end - 1 : j - 1;
            }
        } else if (entryCount >= 2 && k == end - 1) {
            for (std::uint32_t j = end - 1; j-- > begin;)
                a.append(std::int32_t(j));
        } else if (entryCount >= 2 && k == begin) {
            for (std::uint32_t j = begin; j + 1 < end; ++j)
                a.append(std::int32_t(j));
        }

        // Each side hands the error volume of its removed face, and half of
        // that of every face between, on to its new faces by their areas.
        if (faceError) {
            for (const Array<std::int32_t>* side : {&a, &b}) {
                const std::uint32_t count = side->count();
                if (count < 2)
                    continue;
                const std::int32_t* list = side->data();
                double area = 0.0;
                for (std::uint32_t l = 1; l < count; ++l)
                    area += faces[list[l]].mLen;
                if (area == 0.0)
                    area = 1.0;
                double carry = faces[list[0]].faceError;
                for (std::uint32_t l = 1; l + 1 < count; ++l)
                    carry += 0.5 * faces[list[l]].faceError;
                const bool sideB = side == &b;
                for (std::uint32_t l = 1; l < count; ++l) {
                    const ErrorFace& e = faces[list[l]];
                    const std::uint32_t face = entryFaces[list[l]];
                    const double share = e.mLen / area * carry;
                    if (sideB && list[l] == sink) {
                        faceError[face] = static_cast<float>(faceError[face] + share);
                        continue;
                    }
                    const double kept = l + 1 < count ? 0.5 * e.faceError : double(e.faceError);
                    faceError[face] = static_cast<float>(kept + e.volume + share);
                }
            }
        }
        if (open && result.hasBorderError[i] && borderError)
            borderError[ring.ringVertices[end - 1]] = result.borderError[i];
    }
    // With face sets, every member records its set's error after all members raised it.
    if (setOf && err) {
        for (std::uint32_t i = 0; i < ring.memberCount; ++i) {
            const std::uint32_t set = setOfTarget(ring.target[i]);
            if (set != kNoIndex)
                err[ring.removed[i]] = r.faceSetError[set];
        }
    }
}

bool RemovalErrorMeter::bindChannels(MeshGeometryBase& g) {
    return addErrorChannel(g.faceChannels, faceErrors_, kTagFaceErrors, 0.0f) &&
           addErrorChannel(g.vertexChannels, vertexErrors_, kTagBuilderErrors, 0.0f);
}

void RemovalErrorMeter::removeChannels(MeshGeometryBase& g) {
    if (faceErrors_.bound()) {
        g.faceChannels.remove(faceErrors_, kTagFaceErrors);
        faceErrors_.unbind();
    }
    if (vertexErrors_.bound()) {
        g.vertexChannels.remove(vertexErrors_, kTagBuilderErrors);
        vertexErrors_.unbind();
    }
}

void RemovalErrorMeter::release() {
    faceErrors_.unbind();
    vertexErrors_.unbind();
    faces_.release();
    result_.sideA.release();
    result_.sideB.release();
}
