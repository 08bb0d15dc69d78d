/*
 * Draws a frame with OpenGL into an off-screen framebuffer and copies the picture into the
 * caller's image. makeOpenGLDevice runs start once, which makes the context, shader programs and
 * buffers that draw relies on. draw sets up the camera and runs the passes in a fixed order:
 * surfaces, shadows, figures, sky, cards and, after a fresh depth clear, the weapon. The passes
 * share a scratch vertex list and the camera members, and put back the blend and depth state they
 * change. Scene textures and light maps are uploaded at first use and kept until the destructor.
 */
#include <lumvex/gl/gldevice.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

namespace lumvex {

namespace {

// Far enough for the sky plane's farthest corner; the software device has no far plane.
constexpr float FarPlane = 65536;

// Our pixels are 0xAARRGGBB: the bytes blue, green, red, alpha in memory. Textures go up as
// those bytes read as RGBA, and the picture comes back the same way, so inside OpenGL the first
// channel is blue and the third red: every colour handed over from here is swapped to match.
std::array<float, 3> swapped(Vec3 rgb) { return {rgb.z, rgb.y, rgb.x}; }

// Alpha is dropped. 0xFF6E96D2 gives {0xD2, 0x96, 0x6E} / 255, about {0.82, 0.59, 0.43}: blue
// first, red last.
std::array<float, 3> swapped(Pixel colour)
{
    return {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f, float((colour >> 16) & 0xFF) / 255.0f};
}

// A driver's log as one line of the engine messages: its lines joined, the last break dropped.
std::string oneLine(const char* log)
{
    std::string line(log);
    // The cast matters: isspace is undefined for a negative char, which a log byte above 127 can
    // be.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

// One vertex of every buffer: position, texture position, light map position, colour.
struct GlVertex {
    // The space depends on the pass: world for surfaces, shadows and sky, view space for meshes,
    // and -1 to 1 across the framebuffer for cards.
    float position[3];
    float uv[2];
    // Runs from 0 to 1 over the light map. Passes other than the surfaces leave it at zero and do
    // not sample a light map.
    float lightUv[2];
    // Already in the swapped channel order, blue first. White leaves the texel as it is.
    float colour[3];
};

// Textured and lit polygons with fog: the scene's surfaces, the figures, the held weapon and
// the sky. Light is the light map's (128 is daylight, as the software device reads it) or the
// vertex colour; the mip level is picked as the software device picks it, from the larger
// texel step of one pixel across or down, rounded down, then raised for low-resolution mips.
const char* const SceneVertexShader = R"(
in vec3 position;
in vec2 uv;
in vec2 lightUv;
in vec3 colour;
uniform mat4 toView;
uniform mat4 projection;
out vec2 vUv;
out vec2 vLightUv;
out vec3 vColour;
out float vDepth;
void main()
{
    vec4 p = toView * vec4(position, 1.0);
    vDepth = p.z;
    vUv = uv;
    vLightUv = lightUv;
    vColour = colour;
    gl_Position = projection * p;
}
)";

// A step of 5 texels per pixel gives rho2 = 25, half of log2(25) is 2.32, so level 2; with a
// mipBias of 2 it is level 4, or lastLevel if that is smaller. A light map value of 128 becomes
// 128 / 255 * 255 / 128 = 1 and leaves the texel unchanged. The veil is laid over the fogged
// colour: with f = 0.5 and veil = 0.25 the result is 0.375 lit texel, 0.375 fog and 0.25 veil.
const char* const SceneFragmentShader = R"(
in vec2 vUv;
in vec2 vLightUv;
in vec3 vColour;
in float vDepth;
uniform sampler2D image;
uniform sampler2D lightmap;
uniform bool useLightmap;
uniform float mipBias;
uniform float lastLevel;
uniform bool fogOn;
uniform float fogDensity;
uniform vec3 fogColour;
uniform float veil;
uniform vec3 veilColour;
out vec4 colourOut;
void main()
{
    vec2 size = vec2(textureSize(image, 0));
    vec2 across = dFdx(vUv) * size, down = dFdy(vUv) * size;
    float rho2 = max(dot(across, across), dot(down, down));
    float level = rho2 >= 1.0 ? floor(0.5 * log2(rho2)) : 0.0;
    vec3 texel = textureLod(image, vUv, min(level + mipBias, lastLevel)).rgb;
    vec3 light = useLightmap ? texture(lightmap, vLightUv).rgb * (255.0 / 128.0) : vColour;
    float f = fogOn ? 1.0 - exp(-max(vDepth, 0.0) * fogDensity) : 0.0;
    float keep = 1.0 - veil;
    colourOut = vec4(texel * light * (1.0 - f) * keep + fogColour * (f * keep) + veilColour * veil, 1.0);
}
)";

// The soft ground shadow: a disc that darkens what lies under it by up to `strength`, leaving
// the fog laid over it, blended as colour * (1 - s) + fog * s.
const char* const ShadowVertexShader = R"(
in vec3 position;
in vec2 uv;
uniform mat4 toView;
uniform mat4 projection;
out vec2 vAt;
out float vDepth;
void main()
{
    vec4 p = toView * vec4(position, 1.0);
    vDepth = p.z;
    vAt = uv;
    gl_Position = projection * p;
}
)";

// vAt runs from -1 to 1 over the quad, so r2 reaches 1 at the rim and the corners are discarded.
// At half the radius with strength 0.8, r2 = 0.25, fall = 0.75 and s = 0.8 * 0.5625 = 0.45, so the
// ground keeps 55 percent of its colour. The output is premultiplied by s, as the blend function
// in drawShadows expects.
const char* const ShadowFragmentShader = R"(
in vec2 vAt;
in float vDepth;
uniform float strength;
uniform bool fogOn;
uniform float fogDensity;
uniform vec3 fogColour;
out vec4 colourOut;
void main()
{
    float r2 = dot(vAt, vAt);
    if (r2 >= 1.0)
        discard;
    float fall = 1.0 - r2;
    float s = strength * fall * fall;
    float f = fogOn ? 1.0 - exp(-max(vDepth, 0.0) * fogDensity) : 0.0;
    colourOut = vec4(fogColour * (f * s), s);
}
)";

// A card in the view's pixels: premultiplied texels faded by `fade`.
const char* const CardVertexShader = R"(
in vec3 position;
in vec2 uv;
out vec2 vUv;
void main()
{
    vUv = uv;
    gl_Position = vec4(position.xy, 0.0, 1.0);
}
)";

// The texels carry their alpha multiplied in, so fading scales all four channels together; scaling
// alpha alone would leave the colour too bright for the blend.
const char* const CardFragmentShader = R"(
in vec2 vUv;
uniform sampler2D image;
uniform float fade;
out vec4 colourOut;
void main()
{
    colourOut = texture(image, vUv) * fade;
}
)";

// Owns the context and every OpenGL object made in it. The private base supplies the gl functions
// as members, and they may be called only after initializeOpenGLFunctions has run with the context
// current.
class GlDevice final : public FrameDevice, private QOpenGLExtraFunctions {
public:
    GlDevice() = default;
    ~GlDevice() override;
    // The object names have one owner; a copy would delete them a second time.
    GlDevice(const GlDevice&) = delete;
    GlDevice& operator=(const GlDevice&) = delete;

    bool start(std::string& why);
    bool draw(Image& target, const FrameInput& frame, std::string& why) override;

private:
    // Locations start at -1, which glGetUniformLocation also returns for a uniform the linker
    // dropped; OpenGL ignores a write to -1.
    struct SceneProgram {
        GLuint id = 0;
        GLint toView = -1, projection = -1, image = -1, lightmap = -1, useLightmap = -1, mipBias = -1,
              lastLevel = -1, fogOn = -1, fogDensity = -1, fogColour = -1, veil = -1, veilColour = -1;
    };
    struct ShadowProgram {
        GLuint id = 0;
        GLint toView = -1, projection = -1, strength = -1, fogOn = -1, fogDensity = -1, fogColour = -1;
    };
    struct CardProgram {
        GLuint id = 0;
        GLint image = -1, fade = -1;
    };
    struct GlTexture {
        GLuint id = 0;
        int lastLevel = 0;
        // Filtering is state of the texture object, so it is remembered per texture. The starting
        // -1 matches neither filter and makes the first bindImage set it.
        int filter = -1; // the filter set last: 1 bilinear, 0 nearest
        std::shared_ptr<const Texture> kept; // a figure's texture stays alive while it is cached
    };
    // One slot for each position in the frame's card list. The image pointer is compared, never
    // followed, and together with the version and the size it decides whether the texels must go
    // up again.
    struct CardTexture {
        GLuint id = 0;
        const Image* image = nullptr;
        std::uint64_t version = 0;
        int width = 0, height = 0;
    };

    GLuint compile(const char* vertex, const char* fragment, std::string& why);
    bool resize(int width, int height, std::string& why);
    void buildSurfaces(const Scene& scene);
    GlTexture& textureFor(const Texture* texture, const std::shared_ptr<const Texture>& owner = {});
    GLuint lightmapFor(const Lightmap* lightmap);
    void bindImage(GlTexture& texture);
    void setFog(bool on, float density, std::array<float, 3> colour, float veil, std::array<float, 3> veilColour);
    void streamVertices();
    Vec3 toView(Vec3 world) const;
    void drawSurfaces(const Scene& scene);
    void drawShadows(std::span<const GroundShadow> shadows);
    void drawMesh(const TriangleMesh& mesh, const Mat4& toView, const Mat4& normalToWorld, const MeshLighting& lighting);
    void drawSky(const SkyLook& sky);
    void drawCards(std::span<const Card> cards);

    // Declared before the context, so it is destroyed after the context that was made current on
    // it.
    std::unique_ptr<QOffscreenSurface> surface_;
    std::unique_ptr<QOpenGLContext> context_;
    bool es_ = false;
    // Set once the context is current and the gl functions are loaded. The destructor makes no gl
    // call while it is false.
    bool functionsReady_ = false;
    SceneProgram scene_;
    ShadowProgram shadow_;
    CardProgram card_;
    GLuint framebuffer_ = 0, colourBuffer_ = 0, depthBuffer_ = 0;
    // Size of the present renderbuffers, or zero when the last resize failed, so that the next
    // draw tries again.
    int width_ = 0, height_ = 0;
    GLuint surfaceVao_ = 0, surfaceBuffer_ = 0;
    GLuint streamVao_ = 0, streamBuffer_ = 0, streamIndices_ = 0;
    const Scene* builtFor_ = nullptr;
    std::size_t builtSurfaces_ = 0;
    // One flag per surface, written by buildSurfaces. lightmapFor may be called only for a surface
    // whose flag is set.
    std::vector<bool> surfaceLightmapOk_;
    // A map's elements stay in place when others are added, so the reference textureFor returns
    // stays valid.
    std::map<const Texture*, GlTexture> textures_;
    std::map<const Lightmap*, GLuint> lightmaps_;
    std::vector<CardTexture> cardTextures_;
    // One white texel, used when a texture is missing or empty. As a member it keeps one address,
    // which is its key in textures_.
    Texture white_;
    // Scratch space shared by buildSurfaces and the passes. Its contents last until the next of
    // them fills it, so upload before calling another.
    std::vector<GlVertex> vertices_;
    std::vector<std::uint32_t> indices_;
    std::vector<std::pair<float, std::uint32_t>> order_; // distance², surface

    // This frame's camera, as the software device sets it up.
    FrameInput frame_;
    CameraAxes axes_;
    Mat4 projection_;
    float focal_ = 1, centerX_ = 0, centerY_ = 0;
    bool bilinear_ = true;
};

GlDevice::~GlDevice()
{
    // The flag is tested first because start can fail before the context exists. Once it is set,
    // both pointers are valid.
    if (!functionsReady_ || !context_->makeCurrent(surface_.get()))
        return; // nothing was made, or the context is gone with everything in it
    for (auto& [texture, gl] : textures_)
        glDeleteTextures(1, &gl.id);
    for (auto& [lightmap, id] : lightmaps_)
        glDeleteTextures(1, &id);
    for (CardTexture& card : cardTextures_)
        glDeleteTextures(1, &card.id);
    // Names that start never got to make are still zero, and OpenGL ignores zero in these delete
    // calls, so a half-started device is cleaned up the same way.
    const GLuint buffers[] = {surfaceBuffer_, streamBuffer_, streamIndices_};
    glDeleteBuffers(3, buffers);
    const GLuint arrays[] = {surfaceVao_, streamVao_};
    glDeleteVertexArrays(2, arrays);
    const GLuint renderbuffers[] = {colourBuffer_, depthBuffer_};
    glDeleteRenderbuffers(2, renderbuffers);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteProgram(scene_.id);
    glDeleteProgram(shadow_.id);
    glDeleteProgram(card_.id);
    context_->doneCurrent();
}

bool GlDevice::start(std::string& why)
{
    // instance() is null without an application, and the cast passes null through; a
    // QCoreApplication without graphics fails the cast too.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        why = "no graphical application";
        return false;
    }
    QSurfaceFormat format;
    // This is a request. The driver may give another version or OpenGL ES, so what was really made
    // is checked below.
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(format);
    if (!context_->create()) {
        why = "no OpenGL context can be made";
        return false;
    }
    surface_ = std::make_unique<QOffscreenSurface>();
    // Takes the format the context ended up with, not the one asked for, so that the two are
    // compatible.
    surface_->setFormat(context_->format());
    surface_->create();
    if (!surface_->isValid() || !context_->makeCurrent(surface_.get())) {
        why = "the OpenGL context cannot be made current";
        return false;
    }
    es_ = context_->isOpenGLES();
    const auto [major, minor] = context_->format().version();
    // ES needs a major version of 3. Desktop 3.2 is refused, while 3.3 and 4.0 pass, since the
    // minor version counts only at major 3.
    if (es_ ? major < 3 : (major < 3 || (major == 3 && minor < 3))) {
        why = std::string(es_ ? "OpenGL ES " : "OpenGL ") + std::to_string(major) + "." + std::to_string(minor)
              + " is too old (3.3 or ES 3.0 needed)";
        return false;
    }
    // Needs the context to be current, so it follows makeCurrent; every gl call below depends on
    // it.
    initializeOpenGLFunctions();
    functionsReady_ = true;

    scene_.id = compile(SceneVertexShader, SceneFragmentShader, why);
    // A program is compiled only if the one before it succeeded. So `why` keeps the first failure,
    // and testing the last name covers all three.
    shadow_.id = scene_.id ? compile(ShadowVertexShader, ShadowFragmentShader, why) : 0;
    card_.id = shadow_.id ? compile(CardVertexShader, CardFragmentShader, why) : 0;
    if (!card_.id)
        return false;
    auto at = [this](GLuint program, const char* name) { return glGetUniformLocation(program, name); };
    scene_.toView = at(scene_.id, "toView");
    scene_.projection = at(scene_.id, "projection");
    scene_.image = at(scene_.id, "image");
    scene_.lightmap = at(scene_.id, "lightmap");
    scene_.useLightmap = at(scene_.id, "useLightmap");
    scene_.mipBias = at(scene_.id, "mipBias");
    scene_.lastLevel = at(scene_.id, "lastLevel");
    scene_.fogOn = at(scene_.id, "fogOn");
    scene_.fogDensity = at(scene_.id, "fogDensity");
    scene_.fogColour = at(scene_.id, "fogColour");
    scene_.veil = at(scene_.id, "veil");
    scene_.veilColour = at(scene_.id, "veilColour");
    shadow_.toView = at(shadow_.id, "toView");
    shadow_.projection = at(shadow_.id, "projection");
    shadow_.strength = at(shadow_.id, "strength");
    shadow_.fogOn = at(shadow_.id, "fogOn");
    shadow_.fogDensity = at(shadow_.id, "fogDensity");
    shadow_.fogColour = at(shadow_.id, "fogColour");
    card_.image = at(card_.id, "image");
    card_.fade = at(card_.id, "fade");
    // Uniforms belong to the program in use and keep their values, so the texture units are chosen
    // once here: 0 for the image, 1 for the light map.
    glUseProgram(scene_.id);
    glUniform1i(scene_.image, 0);
    glUniform1i(scene_.lightmap, 1);
    glUseProgram(card_.id);
    glUniform1i(card_.image, 0);

    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &colourBuffer_);
    glGenRenderbuffers(1, &depthBuffer_);
    glGenBuffers(1, &surfaceBuffer_);
    glGenBuffers(1, &streamBuffer_);
    glGenBuffers(1, &streamIndices_);
    glGenVertexArrays(1, &surfaceVao_);
    glGenVertexArrays(1, &streamVao_);
    // glVertexAttribPointer stores the buffer bound at that moment in the vertex array, so the
    // buffer must be bound first. Later glBufferData calls refill the same buffer and the
    // description still holds.
    auto describe = [this](GLuint vao, GLuint buffer) {
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        const auto stride = GLsizei(sizeof(GlVertex));
        // With a buffer bound, the pointer argument is read as a byte offset into it.
        const auto field = [](std::size_t offset) { return reinterpret_cast<const void*>(offset); };
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, field(offsetof(GlVertex, position)));
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, field(offsetof(GlVertex, uv)));
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, field(offsetof(GlVertex, lightUv)));
        glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, stride, field(offsetof(GlVertex, colour)));
        for (GLuint k = 0; k < 4; ++k)
            glEnableVertexAttribArray(k);
    };
    describe(surfaceVao_, surfaceBuffer_);
    describe(streamVao_, streamBuffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIndices_); // kept by the stream's vertex array
    // Unbound so that a later element buffer binding cannot change the stream's vertex array.
    glBindVertexArray(0);
    white_ = Texture::fromImage(Image{1, 1, {0xFFFFFFFFu}});
    // A small trial size that shows whether a framebuffer can be made at all; draw resizes it to
    // the view.
    if (!resize(64, 64, why))
        return false;
    // OpenGL keeps an error until it is asked for, so one check here covers the gl calls above.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        why = "OpenGL error " + std::to_string(error) + " while starting";
        return false;
    }
    return true;
}

// Returns zero with the reason in `why` on failure, and leaves no shader or program behind. On
// success the caller owns the program.
GLuint GlDevice::compile(const char* vertex, const char* fragment, std::string& why)
{
    // Goes up as a separate first string because #version must come before any other code. ES also
    // needs a default float precision in fragment shaders.
    const char* header = es_ ? "#version 300 es\nprecision highp float;\n" : "#version 330 core\n";
    const GLuint program = glCreateProgram();
    for (const auto& [type, source] : {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, std::pair{GLenum(GL_FRAGMENT_SHADER), fragment}}) {
        const GLuint shader = glCreateShader(type);
        const char* parts[] = {header, source};
        glShaderSource(shader, 2, parts, nullptr);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[512] = {};
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            why = "a shader does not compile: " + oneLine(log);
            glDeleteShader(shader);
            // Also frees a vertex shader attached earlier: it was marked for deletion and lives
            // only as long as the program holds it.
            glDeleteProgram(program);
            return 0;
        }
        glAttachShader(program, shader);
        glDeleteShader(shader); // freed with the program
    }
    const char* attributes[] = {"position", "uv", "lightUv", "colour"};
    // Attribute numbers take effect at linking, so they are bound first. They match the indices
    // start gives to glVertexAttribPointer, which lets all programs share the vertex arrays; names
    // a shader lacks do no harm.
    for (GLuint k = 0; k < 4; ++k)
        glBindAttribLocation(program, k, attributes[k]);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[512] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        why = "the shaders do not link: " + oneLine(log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Gives both renderbuffers new storage and attaches them. Needs a current context; their old
// contents are lost.
bool GlDevice::resize(int width, int height, std::string& why)
{
    // This way out leaves the framebuffer binding alone, so draw binds it itself.
    if (width == width_ && height == height_)
        return true;
    glBindRenderbuffer(GL_RENDERBUFFER, colourBuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        why = "no framebuffer of " + std::to_string(width) + " x " + std::to_string(height) + " can be made";
        // Forgetting the size keeps the test at the top from taking the failed buffers for good
        // ones next time.
        width_ = height_ = 0;
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

// Puts four vertices per surface into one static buffer, in the scene's order, so surface i starts
// at vertex 4 * i. A surface with an unusable light map still gets its four, or the numbering
// would shift.
void GlDevice::buildSurfaces(const Scene& scene)
{
    const std::span<const Surface> surfaces = scene.surfaces();
    vertices_.clear();
    surfaceLightmapOk_.assign(surfaces.size(), false);
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const Surface& s = surfaces[i];
        const Lightmap* map = s.lightmap;
        // The texel count must match the size, because lightmapFor has OpenGL read width * height
        // texels from the array.
        const bool mapOk = map && map->width > 0 && map->height > 0
                           && map->texels.size() == std::size_t(map->width) * std::size_t(map->height);
        surfaceLightmapOk_[i] = mapOk;
        for (int k = 0; k < 4; ++k) {
            // Light map positions count texels from the first texel's centre.
            const float lu = mapOk ? (s.lightUv[k].x + 0.5f) / float(map->width) : 0.0f;
            // In a map 16 texels high, position 0 becomes 0.5 / 16 = 0.03125, the centre of the
            // first row.
            const float lv = mapOk ? (s.lightUv[k].y + 0.5f) / float(map->height) : 0.0f;
            vertices_.push_back({{s.corners[k].x, s.corners[k].y, s.corners[k].z}, {s.uv[k].x, s.uv[k].y}, {lu, lv}, {1, 1, 1}});
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, surfaceBuffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(GlVertex)), vertices_.data(), GL_STATIC_DRAW);
    // Remembered so that drawSurfaces can tell when another scene, or another number of surfaces,
    // calls for a new buffer.
    builtFor_ = &scene;
    builtSurfaces_ = surfaces.size();
}

// Returns the cached texture, or uploads it on first sight. The owner is stored with the new entry
// only; without one, the texture's lifetime is left to the caller.
GlDevice::GlTexture& GlDevice::textureFor(const Texture* texture, const std::shared_ptr<const Texture>& owner)
{
    if (!texture || texture->levels.empty() || texture->levels[0].width <= 0 || texture->levels[0].height <= 0)
        texture = &white_;
    auto [it, added] = textures_.try_emplace(texture);
    GlTexture& gl = it->second;
    if (!added)
        return gl;
    gl.kept = owner;
    glGenTextures(1, &gl.id);
    // Binds on whichever unit is active, which may be the light map's. bindImage binds the texture
    // to unit 0 afterwards.
    glBindTexture(GL_TEXTURE_2D, gl.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The software device's own mip chain, so that both devices show the same texels.
    int levels = 0;
    for (const Image& level : texture->levels) {
        // Stops at the first level whose pixels do not match its size, so the upload never reads
        // past the array. If levels 0 to 2 are good and level 3 is not, lastLevel is 2.
        if (level.width <= 0 || level.height <= 0 || level.pixels.size() != std::size_t(level.width) * std::size_t(level.height))
            break;
        glTexImage2D(GL_TEXTURE_2D, levels, GL_RGBA8, level.width, level.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, level.pixels.data());
        ++levels;
    }
    gl.lastLevel = std::max(0, levels - 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // Without this limit a chain that ends before 1 x 1 counts as incomplete and cannot be sampled
    // properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, gl.lastLevel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return gl;
}

// The first call uploads and leaves the map bound on the active unit; later calls just return the
// name, so the caller binds it either way. Expects a map that buildSurfaces has accepted.
GLuint GlDevice::lightmapFor(const Lightmap* lightmap)
{
    auto [it, added] = lightmaps_.try_emplace(lightmap, 0);
    if (!added)
        return it->second;
    glGenTextures(1, &it->second);
    glBindTexture(GL_TEXTURE_2D, it->second);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, lightmap->width, lightmap->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 lightmap->texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Repeating would let the linear filter mix in light from the opposite edge of the map.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return it->second;
}

// Needs the scene program in use, since the last level is written to its uniform.
void GlDevice::bindImage(GlTexture& texture)
{
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    const int filter = bilinear_ ? 1 : 0;
    // The filter is set again only when the switch has changed since this texture was last bound.
    if (texture.filter != filter) {
        // One mip level at a time, as the software device reads them.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, bilinear_ ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, bilinear_ ? GL_LINEAR : GL_NEAREST);
        texture.filter = filter;
    }
    glUniform1f(scene_.lastLevel, float(texture.lastLevel));
}

// Writes to the scene program, which must be in use. With `on` false the shader takes no fog, but
// the veil still applies; a veil of 0 turns that off too.
void GlDevice::setFog(bool on, float density, std::array<float, 3> colour, float veil, std::array<float, 3> veilColour)
{
    glUniform1i(scene_.fogOn, on ? 1 : 0);
    glUniform1f(scene_.fogDensity, density);
    glUniform3fv(scene_.fogColour, 1, colour.data());
    glUniform1f(scene_.veil, veil);
    glUniform3fv(scene_.veilColour, 1, veilColour.data());
}

// Leaves the stream's vertex array bound, which drawMesh relies on for its index upload. New
// storage for each call spares waiting for draws still reading the old contents.
void GlDevice::streamVertices()
{
    glBindVertexArray(streamVao_);
    glBindBuffer(GL_ARRAY_BUFFER, streamBuffer_);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices_.size() * sizeof(GlVertex)), vertices_.data(), GL_STREAM_DRAW);
}

Vec3 GlDevice::toView(Vec3 world) const { return axes_.toView(world); }

bool GlDevice::draw(Image& target, const FrameInput& frame, std::string& why)
{
    // Nothing to draw counts as success, and the target is left as it was.
    if (!frame.scene || target.width <= 0 || target.height <= 0)
        return true;
    if (!context_->makeCurrent(surface_.get())) {
        why = "the OpenGL context was lost";
        return false;
    }
    if (!resize(target.width, target.height, why))
        return false;
    // The passes read the camera and the switches from here, so it must be set before any of them
    // runs.
    frame_ = frame;
    bilinear_ = frame.switches.bilinearFilter;
    const Camera& camera = frame.camera;
    axes_ = CameraAxes(camera);
    // View space counts depth ahead of the eye along +z. The picture is drawn upside down, row 0
    // at the bottom of the framebuffer, so that it reads back top row first as our images are.
    const float w = float(target.width), h = float(target.height);
    centerX_ = w * 0.5f;
    centerY_ = h * 0.5f;
    focal_ = focalLength(camera, centerX_);
    // Keeps the depth terms below defined when the camera's near plane is zero or negative.
    const float nearPlane = std::max(0.01f, camera.nearPlane);
    projection_ = Mat4{};
    // With a view 800 wide, centerX_ is 400; a focal length of 400 then puts a point with x equal
    // to its depth right at the edge, at 1.
    projection_.m[0][0] = focal_ / centerX_;
    // The minus sign turns the picture upside down, so that up in the view leads to low
    // framebuffer rows.
    projection_.m[1][1] = -focal_ / centerY_;
    // Matrices are stored by column. With a near plane of 1, depth 1 comes out as -1 and depth
    // 65536 as 1 after the division.
    projection_.m[2][2] = (FarPlane + nearPlane) / (FarPlane - nearPlane);
    projection_.m[3][2] = -2 * FarPlane * nearPlane / (FarPlane - nearPlane);
    // Copies the depth into w, which OpenGL divides by to get perspective.
    projection_.m[2][3] = 1;
    projection_.m[3][3] = 0;

    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, target.width, target.height);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    // Must be on before glClear, which leaves the depth buffer alone while depth writes are off.
    glDepthMask(GL_TRUE);
    const EngineSwitches& switches = frame.switches;
    // Where nothing is drawn, the picture shows the fog colour, or black without fog.
    const auto background = swapped(switches.fog ? switches.fogColor : makePixel(0, 0, 0));
    glClearColor(background[0], background[1], background[2], 1);
    glClearDepthf(1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    const Scene& scene = *frame.scene;
    drawSurfaces(scene);
    // Drawn after the surfaces they darken and before the figures, so a disc does not darken a
    // figure.
    drawShadows(frame.shadows);
    const MeshLighting lighting = scene.meshLighting();
    // An actor's own lighting, when it has one, replaces the scene's. Its transform serves twice:
    // joined with the camera to place vertices, alone to turn normals into the world.
    for (const MeshInstance& actor : frame.actors)
        if (actor.mesh)
            drawMesh(*actor.mesh, axes_.worldToView * actor.transform, actor.transform, actor.lighting ? *actor.lighting : lighting);
    // Follows the surfaces and figures, so the depth test lets the clouds through just where
    // nothing nearer was drawn.
    if (switches.skycam && scene.sky().clouds)
        drawSky(scene.sky());
    drawCards(frame.cards);
    if (frame.weapon) {
        // With the depths forgotten, a wall close to the eye cannot cut into the weapon. Coming
        // last, it also covers the cards.
        glClear(GL_DEPTH_BUFFER_BIT);
        // The eye frame looks along -z; view space counts depth along +z.
        drawMesh(*frame.weapon, Mat4::scale({1, 1, -1}) * frame.weaponToEye, axes_.eyeToWorld * frame.weaponToEye, lighting);
    }
    glBindVertexArray(0);

    target.pixels.resize(std::size_t(target.width) * std::size_t(target.height));
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Waits for the drawing to finish. Row 0 of the framebuffer is the top row of the picture, so
    // no flip is needed.
    glReadPixels(0, 0, target.width, target.height, GL_RGBA, GL_UNSIGNED_BYTE, target.pixels.data());
    // One check covers the whole frame. The target has been overwritten by then, even when this
    // returns false.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        why = "OpenGL error " + std::to_string(error) + " while drawing";
        return false;
    }
    return true;
}

void GlDevice::drawSurfaces(const Scene& scene)
{
    const std::span<const Surface> surfaces = scene.surfaces();
    if (builtFor_ != &scene || builtSurfaces_ != surfaces.size())
        buildSurfaces(scene);
    const EngineSwitches& switches = frame_.switches;
    glUseProgram(scene_.id);
    glUniformMatrix4fv(scene_.toView, 1, GL_FALSE, &axes_.worldToView.m[0][0]);
    glUniformMatrix4fv(scene_.projection, 1, GL_FALSE, &projection_.m[0][0]);
    // Two levels up the mip chain means a quarter of the resolution each way.
    glUniform1f(scene_.mipBias, switches.lowResMips ? 2.0f : 0.0f);
    setFog(switches.fog, RenderOptions{}.fogDensity, swapped(switches.fogColor), 0, {0, 0, 0});
    glBindVertexArray(surfaceVao_);
    // Nearest first, as the software device draws them: where two surfaces lie in one plane
    // the first drawn stays in front on both devices.
    const Vec3 eye = frame_.camera.eye;
    order_.clear();
    for (std::size_t i = 0; i < surfaces.size(); ++i) {
        const Surface& s = surfaces[i];
        // The sign tells on which side of the surface's plane the eye is. An eye exactly in the
        // plane gives 0 and sees the surface edge-on, so it is skipped as well.
        if (dot(s.normal, eye - s.corners[0]) <= 0)
            continue; // back-face culling
        // The point of the bounding box closest to the eye: for a box from 10 to 20 in x, an eye
        // at 5 gives 10 and an eye at 13 gives 13. An eye inside the box has distance 0 and comes
        // first.
        const Vec3 nearest{std::clamp(eye.x, s.bounds.min.x, s.bounds.max.x), std::clamp(eye.y, s.bounds.min.y, s.bounds.max.y),
                           std::clamp(eye.z, s.bounds.min.z, s.bounds.max.z)};
        const Vec3 d = nearest - eye;
        order_.push_back({dot(d, d), std::uint32_t(i)});
    }
    std::sort(order_.begin(), order_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Neither 0 nor 1, so the first surface sets the uniform whatever the last pass left there.
    int useLightmap = -1;
    for (const auto& [distance, i] : order_) {
        const Surface& s = surfaces[i];
        bindImage(textureFor(s.texture));
        const bool lit = switches.lightmaps && !s.glows && surfaceLightmapOk_[i];
        // Bound after the image, because a first upload in textureFor may have replaced what unit
        // 1 held.
        if (lit) {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, lightmapFor(s.lightmap));
        }
        if (int(lit) != useLightmap) {
            useLightmap = int(lit);
            glUniform1i(scene_.useLightmap, useLightmap);
        }
        // Surface 3 uses vertices 12 to 15, as laid out by buildSurfaces.
        glDrawArrays(GL_TRIANGLE_FAN, GLint(4 * i), 4);
    }
}

// Draws a flat quad for each shadow, which the shader cuts to a disc. State is changed at the
// first visible shadow and restored at the end, so a frame without shadows touches nothing.
void GlDevice::drawShadows(std::span<const GroundShadow> shadows)
{
    const Vec3 eye = frame_.camera.eye;
    bool begun = false;
    for (const GroundShadow& shadow : shadows) {
        // Written as negated comparisons so that a NaN radius or strength is rejected too.
        if (!(shadow.radius > 0) || !(shadow.strength > 0) || !isFinite(shadow.centre))
            continue;
        if (!(eye.y - shadow.centre.y > 0.5f))
            continue; // the eye at or below the ground sees no top side
        if (!begun) {
            begun = true;
            glUseProgram(shadow_.id);
            glUniformMatrix4fv(shadow_.toView, 1, GL_FALSE, &axes_.worldToView.m[0][0]);
            glUniformMatrix4fv(shadow_.projection, 1, GL_FALSE, &projection_.m[0][0]);
            glUniform1i(shadow_.fogOn, frame_.switches.fog ? 1 : 0);
            glUniform1f(shadow_.fogDensity, RenderOptions{}.fogDensity);
            const auto fog = swapped(frame_.switches.fogColor);
            glUniform3fv(shadow_.fogColour, 1, fog.data());
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            // Discs test depth but do not write it, so overlapping ones all darken: two with s =
            // 0.5 leave a quarter of the colour.
            glDepthMask(GL_FALSE);
            glDepthFunc(GL_LEQUAL);
            // The disc lies on the ground: drawn a hair nearer, it wins against it.
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(-1, -4);
        }
        // Above 1, the blend factor 1 - s could turn negative.
        glUniform1f(shadow_.strength, std::min(shadow.strength, 1.0f));
        vertices_.clear();
        const Vec3 c = shadow.centre;
        const float r = shadow.radius;
        // Used twice: scaled by the radius they are the quad's corners, and unscaled they are the
        // disc position the shader measures r2 from.
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& k : corners)
            vertices_.push_back({{c.x + k[0] * r, c.y, c.z + k[1] * r}, {k[0], k[1]}, {0, 0}, {1, 1, 1}});
        streamVertices();
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    if (begun) {
        // The figures come next and rely on opaque drawing with depth writes and the nearer-wins
        // test.
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_BLEND);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
    }
}

// toView takes the mesh straight to view space, so the shader gets the identity in place of the
// camera. normalToWorld serves the normals alone, since the light's direction is in the world.
void GlDevice::drawMesh(const TriangleMesh& mesh, const Mat4& toView, const Mat4& normalToWorld, const MeshLighting& lighting)
{
    // Vertices are placed and lit here, with the software device's arithmetic, so that both
    // devices light a figure alike.
    vertices_.resize(mesh.vertices.size());
    const bool lightOn = frame_.switches.lightmaps;
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const Vertex& v = mesh.vertices[i];
        const Vec3 p = toView.transformPoint(v.position);
        Vec3 light{1, 1, 1};
        if (lightOn) {
            const Vec3 n = normalize(normalToWorld.transformDirection(v.normal));
            // A normal turned away from the light gives a negative product; the max leaves it with
            // the ambient light alone.
            light = lighting.ambient + lighting.lightColour * std::max(0.0f, dot(n, lighting.towardLight));
        }
        const Vec3 rgb{light.x * float((v.color >> 16) & 0xFF) / 255.0f, light.y * float((v.color >> 8) & 0xFF) / 255.0f,
                       light.z * float(v.color & 0xFF) / 255.0f};
        const auto c = swapped(rgb);
        vertices_[i] = {{p.x, p.y, p.z}, {v.uv.x, v.uv.y}, {0, 0}, {c[0], c[1], c[2]}};
    }
    indices_.clear();
    const std::size_t count = mesh.vertices.size();
    // t + 2 < size drops an unfinished last triangle: with 7 indices t takes 0 and 3. It also
    // holds for an empty list, where size - 2 would wrap round.
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        if (mesh.indices[t] < count && mesh.indices[t + 1] < count && mesh.indices[t + 2] < count) // a broken index names no vertex
            indices_.insert(indices_.end(), {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]});
    if (indices_.empty())
        return;
    glUseProgram(scene_.id);
    const Mat4 identity;
    glUniformMatrix4fv(scene_.toView, 1, GL_FALSE, &identity.m[0][0]);
    glUniformMatrix4fv(scene_.projection, 1, GL_FALSE, &projection_.m[0][0]);
    glUniform1f(scene_.mipBias, frame_.switches.lowResMips ? 2.0f : 0.0f);
    glUniform1i(scene_.useLightmap, 0);
    setFog(frame_.switches.fog, RenderOptions{}.fogDensity, swapped(frame_.switches.fogColor), 0, {0, 0, 0});
    // Passes the shared pointer as well, so the cache keeps the texture alive after the mesh lets
    // go of it.
    bindImage(textureFor(mesh.texture.get(), mesh.texture));
    // Must come before the index upload: it binds the vertex array that holds the index buffer's
    // binding.
    streamVertices();
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices_.size() * sizeof(std::uint32_t)), indices_.data(), GL_STREAM_DRAW);
    // Front faces turn counter-clockwise in the world; in the framebuffer, drawn upside down
    // from a view space that is a mirror of the world, they turn clockwise.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glDrawElements(GL_TRIANGLES, GLsizei(indices_.size()), GL_UNSIGNED_INT, nullptr);
    // Surfaces and the sky are drawn without culling, so it is on for meshes only.
    glDisable(GL_CULL_FACE);
}

// Draws the clouds on one level quad centred over the eye, so its edges keep their distance
// however far the eye moves.
void GlDevice::drawSky(const SkyLook& sky)
{
    // A corner lies 24000 * sqrt(2), about 33941, from the eye on the level, which leaves room for
    // the height before FarPlane.
    constexpr float Reach = 24000;
    const Vec3 e = frame_.camera.eye;
    const float y = e.y + sky.height;
    const Vec3 corners[4] = {{e.x + Reach, y, e.z - Reach}, {e.x + Reach, y, e.z + Reach},
                             {e.x - Reach, y, e.z + Reach}, {e.x - Reach, y, e.z - Reach}};
    vertices_.clear();
    // Texture positions come from world coordinates, so the clouds stay put while the quad follows
    // the eye. With a repeat of 1000, x = 2500 falls at 2.5.
    for (const Vec3& c : corners)
        vertices_.push_back({{c.x, c.y, c.z}, {c.x / sky.repeat, c.z / sky.repeat}, {0, 0}, {1, 1, 1}});
    glUseProgram(scene_.id);
    glUniformMatrix4fv(scene_.toView, 1, GL_FALSE, &axes_.worldToView.m[0][0]);
    glUniformMatrix4fv(scene_.projection, 1, GL_FALSE, &projection_.m[0][0]);
    glUniform1f(scene_.mipBias, frame_.switches.lowResMips ? 2.0f : 0.0f);
    glUniform1i(scene_.useLightmap, 0);
    const bool fog = frame_.switches.fog;
    // The haze toward the horizon colour is on whatever the fog switch says. The switch decides
    // whether the veil of fog colour is laid over it.
    setFog(true, sky.hazeDensity, swapped(sky.horizon), fog ? std::clamp(sky.fogVeil, 0.0f, 1.0f) : 0.0f,
           fog ? swapped(frame_.switches.fogColor) : std::array<float, 3>{0, 0, 0});
    bindImage(textureFor(sky.clouds));
    streamVertices();
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// Draws flat pictures at whole pixel positions, in list order, so a later card covers an earlier
// one. Depth testing is off for them, and walls do not hide them.
void GlDevice::drawCards(std::span<const Card> cards)
{
    // Grows but never shrinks, so the textures of unused slots remain for later frames and for the
    // destructor.
    if (cardTextures_.size() < cards.size())
        cardTextures_.resize(cards.size());
    const int width = width_, height = height_;
    bool begun = false;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const Card& card = cards[i];
        const Image* image = card.image;
        if (!image || image->width <= 0 || image->height <= 0
            || image->pixels.size() != std::size_t(image->width) * std::size_t(image->height) || !(card.opacity > 0))
            continue;
        // Placed as the software device places a card: its bottom edge centred under the
        // anchor, kept whole inside the view while the anchor is in view across.
        const Vec3 p = toView(card.anchor);
        // Rejects anchors behind the eye or too near before the division by p.z; a NaN fails the
        // test as well.
        if (!(p.z >= std::max(0.01f, frame_.camera.nearPlane)))
            continue;
        // With a focal length of 400 and the centre at (400, 300), an anchor at (1, 1, 4) lands at
        // sx = 500, sy = 200. A card of 100 x 40 then starts at x0 = 450, y0 = 160.
        const float sx = centerX_ + focal_ * p.x / p.z, sy = centerY_ - focal_ * p.y / p.z;
        // Keeps the rounded values within int and rejects NaN.
        if (!(std::abs(sx) < 1e6f && std::abs(sy) < 1e6f))
            continue;
        int x0 = int(std::lround(sx - float(image->width) * 0.5f)), y0 = int(std::lround(sy)) - image->height;
        // In a view 800 wide, a card of 100 is held between 0 and 700. A card larger than the view
        // gets an upper limit of 0 and starts at the left or top edge.
        if (sx >= 0 && sx < float(width)) {
            x0 = std::clamp(x0, 0, std::max(0, width - image->width));
            y0 = std::clamp(y0, 0, std::max(0, height - image->height));
        }
        CardTexture& gl = cardTextures_[i];
        if (!gl.id)
            glGenTextures(1, &gl.id);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, gl.id);
        if (gl.image != image || gl.version != card.version || gl.width != image->width || gl.height != image->height) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image->width, image->height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image->pixels.data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl.image = image;
            gl.version = card.version;
            gl.width = image->width;
            gl.height = image->height;
        }
        if (!begun) {
            begun = true;
            glUseProgram(card_.id);
            glDisable(GL_DEPTH_TEST);
            glEnable(GL_BLEND);
            glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); // premultiplied
        }
        // Opacity above 1 would brighten the premultiplied colour and push alpha past 1.
        glUniform1f(card_.fade, std::min(card.opacity, 1.0f));
        // Framebuffer row r holds picture row r (see draw), so rows map straight to y.
        auto ndcX = [&](int x) { return 2.0f * float(x) / float(width) - 1.0f; };
        // In a view 600 high, row 0 maps to -1 and row 600 to 1. Whole pixel edges and nearest
        // filtering put one texel on one pixel.
        auto ndcY = [&](int y) { return 2.0f * float(y) / float(height) - 1.0f; };
        const float l = ndcX(x0), r = ndcX(x0 + image->width), t = ndcY(y0), b = ndcY(y0 + image->height);
        vertices_.clear();
        vertices_.push_back({{l, t, 0}, {0, 0}, {0, 0}, {1, 1, 1}});
        vertices_.push_back({{r, t, 0}, {1, 0}, {0, 0}, {1, 1, 1}});
        vertices_.push_back({{r, b, 0}, {1, 1}, {0, 0}, {1, 1, 1}});
        vertices_.push_back({{l, b, 0}, {0, 1}, {0, 0}, {1, 1, 1}});
        streamVertices();
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    if (begun) {
        glDisable(GL_BLEND);
        // The weapon is drawn next and needs the depth test.
        glEnable(GL_DEPTH_TEST);
    }
}

} // namespace

std::unique_ptr<FrameDevice> makeOpenGLDevice(std::string& why)
{
    auto device = std::make_unique<GlDevice>();
    // When start fails, the device is dropped here and its destructor frees whatever had been
    // made.
    if (!device->start(why))
        return nullptr;
    return device;
}

} // namespace lumvex
