// The cache schedule of the crowded end's tree search: a node that waits in
// the search's heap, fetched while the search goes on. Only a hint.
#pragma once

inline void prefetchWaitingNode(const void* node) {
    __builtin_prefetch(node);
}
