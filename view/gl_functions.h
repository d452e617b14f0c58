// The OpenGL entry points the 3D view calls, gathered in one table. The
// program fills it once from GLEW; the tests put a recording table in its
// place, so that every call the view makes can be checked without a context.
// All drawing code calls GL through gl() and nothing else.
//
// The header names the GL types itself and includes no GL header, so that
// it goes with GLEW's header (the drawing files) as well as with Qt's (the
// widget and the tests); the enum values come from whichever is included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

typedef unsigned int GLenum;
typedef unsigned char GLboolean;
typedef unsigned int GLbitfield;
typedef int GLint;
typedef int GLsizei;
typedef unsigned int GLuint;
typedef float GLfloat;
typedef double GLdouble;
typedef std::ptrdiff_t GLsizeiptr;

// X(return type, name, parameter list, argument list)
#define DECIMORA_GL_FUNCTIONS(X)                                                                        \
    X(void, Enable, (GLenum cap), (cap))                                                                \
    X(void, Disable, (GLenum cap), (cap))                                                               \
    X(void, EnableClientState, (GLenum array), (array))                                                 \
    X(void, DisableClientState, (GLenum array), (array))                                                \
    X(void, VertexPointer, (GLint size, GLenum type, GLsizei stride, const void* data),                 \
      (size, type, stride, data))                                                                       \
    X(void, NormalPointer, (GLenum type, GLsizei stride, const void* data), (type, stride, data))       \
    X(void, TexCoordPointer, (GLint size, GLenum type, GLsizei stride, const void* data),               \
      (size, type, stride, data))                                                                       \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices),               \
      (mode, count, type, indices))                                                                     \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                \
    X(void, ArrayElement, (GLint i), (i))                                                               \
    X(void, Begin, (GLenum mode), (mode))                                                               \
    X(void, End, (), ())                                                                                \
    X(void, Normal3fv, (const GLfloat* v), (v))                                                         \
    X(void, TexCoord2fv, (const GLfloat* v), (v))                                                       \
    X(void, Vertex3f, (GLfloat x, GLfloat y, GLfloat z), (x, y, z))                                     \
    X(void, Color3f, (GLfloat r, GLfloat g, GLfloat b), (r, g, b))                                      \
    X(void, Color4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                        \
    X(void, ColorMaterial, (GLenum face, GLenum mode), (face, mode))                                    \
    X(void, Materialfv, (GLenum face, GLenum pname, const GLfloat* params), (face, pname, params))      \
    X(void, Materialf, (GLenum face, GLenum pname, GLfloat param), (face, pname, param))                \
    X(void, Lightfv, (GLenum light, GLenum pname, const GLfloat* params), (light, pname, params))       \
    X(void, LightModeli, (GLenum pname, GLint param), (pname, param))                                   \
    X(void, GenTextures, (GLsizei n, GLuint * names), (n, names))                                       \
    X(void, DeleteTextures, (GLsizei n, const GLuint* names), (n, names))                               \
    X(void, BindTexture, (GLenum target, GLuint name), (target, name))                                  \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))          \
    X(void, TexImage2D,                                                                                 \
      (GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,   \
       GLenum format, GLenum type, const void* pixels),                                                 \
      (target, level, internalFormat, width, height, border, format, type, pixels))                     \
    X(void, BlendFunc, (GLenum s, GLenum d), (s, d))                                                    \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))              \
    X(void, DepthMask, (GLboolean flag), (flag))                                                        \
    X(void, DepthFunc, (GLenum func), (func))                                                           \
    X(void, ShadeModel, (GLenum mode), (mode))                                                          \
    X(void, PolygonMode, (GLenum face, GLenum mode), (face, mode))                                      \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                            \
    X(void, LineWidth, (GLfloat width), (width))                                                        \
    X(void, PointSize, (GLfloat size), (size))                                                          \
    X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                     \
    X(void, Clear, (GLbitfield mask), (mask))                                                           \
    X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                           \
    X(void, MatrixMode, (GLenum mode), (mode))                                                          \
    X(void, LoadIdentity, (), ())                                                                       \
    X(void, LoadMatrixd, (const GLdouble* m), (m))                                                      \
    X(void, MultMatrixf, (const GLfloat* m), (m))                                                       \
    X(void, PushMatrix, (), ())                                                                         \
    X(void, PopMatrix, (), ())                                                                          \
    X(void, PushAttrib, (GLbitfield mask), (mask))                                                      \
    X(void, PopAttrib, (), ())                                                                          \
    X(void, GetIntegerv, (GLenum pname, GLint * data), (pname, data))                                   \
    X(void, GetDoublev, (GLenum pname, GLdouble * data), (pname, data))                                 \
    X(GLenum, GetError, (), ())                                                                         \
    X(void, Finish, (), ())                                                                             \
    X(void, UseProgram, (GLuint program), (program))                                                    \
    X(void, UniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* v),   \
      (location, count, transpose, v))                                                                  \
    X(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* v), (location, count, v))        \
    X(void, Uniform1i, (GLint location, GLint v), (location, v))                                        \
    X(void, EnableVertexAttribArray, (GLuint index), (index))                                           \
    X(void, DisableVertexAttribArray, (GLuint index), (index))                                          \
    X(void, VertexAttribIPointer, (GLuint index, GLint size, GLenum type, GLsizei stride, const void* p), \
      (index, size, type, stride, p))                                                                   \
    X(void, BindBuffer, (GLenum target, GLuint buffer), (target, buffer))                               \
    X(void, GenBuffers, (GLsizei n, GLuint * names), (n, names))                                        \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* names), (n, names))                                \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),               \
      (target, size, data, usage))                                                                      \
    X(void, DeleteProgram, (GLuint program), (program))                                                 \
    X(void, DeleteShader, (GLuint shader), (shader))

struct GLFunctions {
#define DECIMORA_GL_MEMBER(ret, name, params, args) ret(*name) params = nullptr;
    DECIMORA_GL_FUNCTIONS(DECIMORA_GL_MEMBER)
#undef DECIMORA_GL_MEMBER
};

// The table in use; the GLEW table after initGLFunctions, or a test's table.
GLFunctions& gl();
void setGLFunctions(const GLFunctions& table);

// glewInit once per process (an error other than a missing GLX display is
// reported on standard error), then the table from GLEW's entry points.
// Entry points the driver lacks stay null and are skipped by the view.
void initGLFunctions();
bool glFunctionsReady();

// One recorded call: its name, its scalar arguments as numbers, its pointer
// arguments, and the values read from its float or double array argument.
struct GLCall {
    std::string name;
    std::vector<double> args;
    std::vector<const void*> pointers;
    std::vector<double> values;
};

// A table whose every entry appends to calls. Queries answer from the
// settable integers (GL_DEPTH_BITS and the like) and texture names count up.
class GLRecorder {
public:
    GLRecorder();
    ~GLRecorder();
    // Makes the recording table the one in use (the previous one is restored
    // by the destructor).
    void install();

    std::vector<GLCall> calls;
    std::vector<std::pair<GLenum, GLint>> integers;
    GLuint nextTexture = 1;
    GLuint nextBuffer = 1;

    std::size_t count(const std::string& name) const;
    std::vector<GLCall> named(const std::string& name) const;
    void clear() { calls.clear(); }

    static GLRecorder* active;

private:
    GLFunctions previous_;
    bool installed_ = false;
};
