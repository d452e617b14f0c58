// The cache schedule's own file may prefetch.
inline void fetch(const int* p) {
    __builtin_prefetch(p);
}
