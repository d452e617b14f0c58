// A prefetch in an algorithm's own file breaches the rule; one in a comment
// (__builtin_prefetch(p)) does not.
void walk(const int* p) {
    __builtin_prefetch(p);
}
