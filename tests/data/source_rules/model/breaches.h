// Each marked line breaks a rule; the others keep them.
#include "engine/higher.h"  // breach: a higher folder
#include "runtime/lower.h"
// #include "formats/in_a_comment.h"
#include <QImage>  // breach: Qt outside the image readers
namespace n {
struct S {
    static Array<int> member;
    static String name();
    void f() { char c = '{'; static Array<int> local; }  // breach
};
enum class E { A, B };
template <class T>
inline Array<int>& g() {
    static Array<int> shared;  // breach
    static thread_local Array<int> perThread;
    return shared;
}
inline void h() {
    auto l = [&]() {
        if (1) {
            static std::vector<int> inLambda;  // breach
        }
    };
}
}  // namespace n
