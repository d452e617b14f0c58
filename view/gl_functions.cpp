// The GL function table: the GLEW-filled table of the program and the
// recording table of the tests.
#include <GL/glew.h>

#include "view/gl_functions.h"

#include <cstdio>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace {

GLFunctions g_table;
bool g_ready = false;

// How many array values a recorded call reads from its pointer argument.
struct ValueCount {
    // Entry name as the macro list spells it, without the gl prefix; recordCall compares it with
    // strcmp.
    const char* name;
    int floats;
    int doubles;
};
// An entry not listed here is recorded with its pointer only and leaves values empty. One of the
// two counts is zero, which tells recordCall which element type to read.
constexpr ValueCount kValueCounts[] = {
    {"Normal3fv", 3, 0},  {"TexCoord2fv", 2, 0}, {"Materialfv", 4, 0},        {"Lightfv", 4, 0},
    {"MultMatrixf", 16, 0}, {"LoadMatrixd", 0, 16}, {"UniformMatrix4fv", 16, 0}, {"Uniform3fv", 3, 0},
};

// Scalars and pointers go to separate lists, so an index into args skips the pointers:
// VertexPointer(size, type, stride, data) gives three args and one pointer.
template <class T>
void putArgument(GLCall& call, T value) {
    if constexpr (std::is_pointer_v<T>)
        call.pointers.push_back(reinterpret_cast<const void*>(value));
    else
        call.args.push_back(static_cast<double>(value));
}

// Every entry of the recording table ends here. The array values are copied during the call,
// because the caller's array may be gone by the time a test looks at them. Without an active
// recorder nothing is noted and no output is written.
template <class Ret, class Tuple>
Ret recordCall(const char* name, const Tuple& arguments) {
    GLRecorder* recorder = GLRecorder::active;
    if (recorder) {
        GLCall call;
        call.name = name;
        std::apply([&](auto... a) { (putArgument(call, a), ...); }, arguments);
        for (const ValueCount& v : kValueCounts) {
            if (std::strcmp(v.name, name) != 0 || call.pointers.empty() || !call.pointers.back())
                continue;
            if (v.floats) {
                const GLfloat* p = static_cast<const GLfloat*>(call.pointers.back());
                int n = v.floats;
                // args holds location and count here, so a count of 2 reads 2 x 3 = 6 floats.
                if (call.name == "Uniform3fv" && !call.args.empty())
                    n *= static_cast<int>(call.args[1]);
                call.values.assign(p, p + n);
            } else {
                const GLdouble* p = static_cast<const GLdouble*>(call.pointers.back());
                call.values.assign(p, p + v.doubles);
            }
        }
        if (call.name == "GetIntegerv" && !call.pointers.empty()) {
            // An integer the test did not set reads as 0. The loop runs to the end, so of two
            // entries for the same name the later one wins.
            GLint value = 0;
            for (const auto& [pname, v] : recorder->integers)
                if (pname == static_cast<GLenum>(call.args[0]))
                    value = v;
            *const_cast<GLint*>(static_cast<const GLint*>(call.pointers[0])) = value;
        } else if (call.name == "GenTextures" && !call.pointers.empty()) {
            // Names run on across calls: in a new recorder, requests for two names and then one
            // give 1, 2 and 3. GLRecorder::clear empties the calls but does not restart the
            // numbers.
            GLuint* names = const_cast<GLuint*>(static_cast<const GLuint*>(call.pointers[0]));
            for (int i = 0; i < static_cast<int>(call.args[0]); ++i)
                names[i] = recorder->nextTexture++;
        } else if (call.name == "GenBuffers" && !call.pointers.empty()) {
            GLuint* names = const_cast<GLuint*>(static_cast<const GLuint*>(call.pointers[0]));
            for (int i = 0; i < static_cast<int>(call.args[0]); ++i)
                names[i] = recorder->nextBuffer++;
        } else if (call.name == "GetDoublev" && !call.pointers.empty()) {
            // Any query for doubles gets a 4 x 4 identity matrix, with ones at 0, 5, 10 and 15, so
            // the caller's array must hold 16 values.
            GLdouble* out = const_cast<GLdouble*>(static_cast<const GLdouble*>(call.pointers[0]));
            for (int i = 0; i < 16; ++i)
                out[i] = (i % 5 == 0) ? 1.0 : 0.0;
        }
        recorder->calls.push_back(std::move(call));
    }
    // A query that returns a value gives zero, which for GetError means GL_NO_ERROR.
    if constexpr (!std::is_void_v<Ret>)
        return Ret{};
}

// The lambdas must capture nothing to convert to plain function pointers, so recordCall finds its
// recorder through GLRecorder::active.
GLFunctions recordingTable() {
    GLFunctions t;
#define DECIMORA_GL_RECORD(ret, name, params, args) \
    t.name = [] params -> ret { return recordCall<ret>(#name, std::make_tuple args); };
    DECIMORA_GL_FUNCTIONS(DECIMORA_GL_RECORD)
#undef DECIMORA_GL_RECORD
    return t;
}

}  // namespace

GLFunctions& gl() {
    return g_table;
}

// Leaves g_ready alone: if it is still false and no recorder is active, the next initGLFunctions
// replaces the table set here.
void setGLFunctions(const GLFunctions& table) {
    g_table = table;
}

bool glFunctionsReady() {
    return g_ready;
}

// Needs a current GL context on its first run, because GLEW looks up the entry points there. Later
// calls return early, so it can run at every frame.
void initGLFunctions() {
    // A test's recording table stays in place.
    if (GLRecorder::active)
        return;
    static bool s_glewDone = false;  // glewInit once per process
    if (!s_glewDone) {
        s_glewDone = true;
        // Lets GLEW load entry points that the driver has but does not list among its extensions;
        // it must be set before glewInit.
        glewExperimental = GL_TRUE;
        const GLenum error = glewInit();
        // Under some platform integrations GLEW cannot see the GLX display
        // while the context itself works; the core entry points are loaded
        // all the same.
        if (error != GLEW_OK
#ifdef GLEW_ERROR_NO_GLX_DISPLAY
            && error != GLEW_ERROR_NO_GLX_DISPLAY
#endif
        )
            std::fprintf(stderr, "OpenGL: %s\n", reinterpret_cast<const char*>(glewGetErrorString(error)));
    }
    if (g_ready)
        return;
    // Copies the pointer values GLEW holds at this moment, so it has to come after glewInit. A
    // reported error does not stop the copy.
    GLFunctions t;
#define DECIMORA_GL_LOAD(ret, name, params, args) t.name = gl##name;
    DECIMORA_GL_FUNCTIONS(DECIMORA_GL_LOAD)
#undef DECIMORA_GL_LOAD
    g_table = t;
    g_ready = true;
}

GLRecorder* GLRecorder::active = nullptr;

GLRecorder::GLRecorder() = default;

// Only a recorder that was installed touches the table; one that was merely constructed leaves the
// table and active as they are.
GLRecorder::~GLRecorder() {
    if (installed_) {
        g_table = previous_;
        active = nullptr;
    }
}

// A second install keeps the table saved by the first; otherwise previous_ would hold the
// recording table itself.
void GLRecorder::install() {
    if (!installed_)
        previous_ = g_table;
    installed_ = true;
    active = this;
    g_table = recordingTable();
}

std::size_t GLRecorder::count(const std::string& name) const {
    std::size_t n = 0;
    for (const GLCall& c : calls)
        n += c.name == name;
    return n;
}

// Returns copies in call order, which stay valid after clear().
std::vector<GLCall> GLRecorder::named(const std::string& name) const {
    std::vector<GLCall> out;
    for (const GLCall& c : calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}
