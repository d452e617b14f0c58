// The attribute split of the join analysis (Join Normals and UVs' weld) on a
// stack of copies of one quad, all with one stored normal and one texture
// coordinate: clusters of K members each. BM_AttributeSplit is the analysis
// as it runs; BM_AttributeSplitAtEveryMember the same split asked at every
// member of every cluster, which collects the whole cluster each time (the
// way it ran before members whose calls change nothing were skipped).
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/join_analysis.h"
#include "model/mesh_geometry.h"

namespace {

void buildStack(MeshGeometry<double>& g, std::uint32_t copies) {
    const double corner[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (std::uint32_t i = 0; i < copies; ++i) {
        std::uint32_t v[4];
        for (std::uint32_t k = 0; k < 4; ++k) {
            v[k] = g.addVertex();
            g.positions[v[k]] = {corner[k][0], corner[k][1], 0};
        }
        g.addFace(v[0], v[1], v[2]);
        g.addFace(v[0], v[2], v[3]);
    }
    ChannelHandle normals, uvs;
    g.vertexChannels.createDefaulted<Vec3f>(normals, kTagNormals, Vec3f{0, 0, 1});
    g.vertexChannels.createDefaulted<Vec2f>(uvs, kTagUVs, Vec2f{0.5f, 0.5f});
}

void BM_AttributeSplit(benchmark::State& state) {
    MeshGeometry<double> g;
    buildStack(g, std::uint32_t(state.range(0)));
    MeshRecordRef<JoinAnalysis> record;
    JoinAnalysis::create(g.meshRecords, record);
    const JoinAttributeLimits limits{10.0f, 1e-4f};
    for (auto _ : state)
        benchmark::DoNotOptimize(analyzeJoinCandidates<double>(g, *record, &limits, 1e-3, -1.0));
}
BENCHMARK(BM_AttributeSplit)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_AttributeSplitAtEveryMember(benchmark::State& state) {
    MeshGeometry<double> g;
    buildStack(g, std::uint32_t(state.range(0)));
    MeshRecordRef<JoinAnalysis> record;
    JoinAnalysis::create(g.meshRecords, record);
    const float TN = std::cos(10.0f * 0.017453292f) - 1e-5f, TU = 1e-8f;
    for (auto _ : state) {
        analyzeJoinCandidates<double>(g, *record, nullptr, 1e-3, -1.0);
        for (std::uint32_t v = 0; v < g.vertexCount; ++v) {
            if (record->links[v] != kNoIndex)
                splitClusterByAttributes(g, *record, v, TN, TU);
        }
        benchmark::DoNotOptimize(record->links.data());
    }
}
BENCHMARK(BM_AttributeSplitAtEveryMember)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
