// The glTF 2.0 binary reader: the container's chunks, the JSON document, accessors over the
// binary chunk, materials with embedded images, meshes, nodes and animations, all checked
// before use. What it makes is a Model (model.cpp).
#include <lumvex/world/model.h>

#include <nlohmann/json.hpp>

// Textures embedded in a model come as PNG or JPEG; nothing else of the image library is used,
// and it stays private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
// The image decoder itself refuses sides above this. It is the same number as
// ModelLimits::MaxTextureSide, which decodeImage compares with first, so raise both together or
// the smaller one still decides.
#define STBI_MAX_DIMENSIONS 4096
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#if defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <utility>

namespace lumvex {

namespace {

using json = nlohmann::json;

// These are the four characters as readU32 sees them, first character in the lowest byte: 'g' is
// 0x67, 'l' 0x6C, 'T' 0x54 and 'F' 0x46, which gives 0x46546C67. The chunk types are built the
// same way.
constexpr std::uint32_t GlbMagic = 0x46546C67;     // "glTF"
constexpr std::uint32_t ChunkJson = 0x4E4F534A;    // "JSON"
constexpr std::uint32_t ChunkBin = 0x004E4942;     // "BIN\0"
// Coordinates beyond this are taken for garbage rather than for a model of an odd scale.
constexpr float MaxCoordinate = 1.0e6f;

// The numbers an accessor's componentType holds (the OpenGL type codes).
enum class ComponentType : std::uint16_t {
    // accessor() casts the number from the file to this enum and switches on it, so the values are
    // part of the file format and must not be renumbered. A code not listed here, such as 5124,
    // ends up as an unknown component type.
    Byte = 5120,
    UnsignedByte = 5121,
    Short = 5122,
    UnsignedShort = 5123,
    UnsignedInt = 5125,
    Float = 5126,
};

// Carries the cause from whatever depth of the reader up to Model::fromMemory, which hands it to
// the caller as the error text. It does not derive from std::exception, so it needs the catch
// clause of its own there.
struct LoadError {
    std::string cause;
};

// Being noreturn, it can end a function that returns a value, as in optionalCount, and stand in a
// switch default without a break.
[[noreturn]] void fail(std::string cause)
{
    throw LoadError{std::move(cause)};
}

std::string str(std::size_t n)
{
    return std::to_string(n);
}

// Puts the value together byte by byte, lowest first, so neither the alignment of p nor the byte
// order of the machine matters: 02 00 00 00 gives 2. The caller makes sure that four bytes are
// there.
std::uint32_t readU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Deeply nested arrays would make the JSON library (and anything walking the tree) recurse
// without end; no glTF file nests more than a handful of levels.
bool nestingWithin(std::string_view text, int maxDepth)
{
    // Counts open brackets outside strings without building anything. With a limit of 2, "[[1]]"
    // passes and "[[[" stops at the third bracket. Text with a closing bracket too many takes the
    // depth below zero and is left for the parser to refuse.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string. Otherwise brackets in the rest of a name would be counted as nesting.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Static, because arrayOf returns a reference and ModelReader::read keeps pointers to such
// results: the empty array has to outlive the call.
const json& emptyArray()
{
    static const json empty = json::array();
    return empty;
}

// Gives null both for a missing key and for a value that is no object, so callers need not test
// the type first. The pointer leads into the document and lives as long as it does. A member whose
// value is JSON null is present, and the typed readers below refuse it.
const json* member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A whole number >= 0 from the file, or nothing when the member is missing.
std::optional<std::uint64_t> optionalCount(const json& object, const char* key, const std::string& where)
{
    const json* v = member(object, key);
    if (!v)
        return std::nullopt;
    // The JSON library keeps whole numbers as unsigned or signed, and both are taken here as long
    // as they are not negative. A number written with a fraction, such as 3.0, is stored as
    // floating point and is refused.
    if (v->is_number_unsigned())
        return v->get<std::uint64_t>();
    if (v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return std::uint64_t(v->get<std::int64_t>());
    fail(where + ": \"" + key + "\" is not a whole number >= 0");
}

// As optionalCount, but a missing member ends the load too.
std::uint64_t requiredCount(const json& object, const char* key, const std::string& where)
{
    const std::optional<std::uint64_t> v = optionalCount(object, key, where);
    if (!v)
        fail(where + ": \"" + key + "\" is missing");
    return *v;
}

// Compares in 64 bits before narrowing to size_t, so a huge number cannot wrap round to a valid
// index. With a size of 3 the indices 0 to 2 pass and 3 fails; with a size of 0 every index fails.
std::size_t requiredIndex(const json& object, const char* key, std::size_t size, const std::string& where)
{
    const std::uint64_t v = requiredCount(object, key, where);
    if (v >= size)
        fail(where + ": " + key + " " + std::to_string(v) + " out of range (" + str(size) + " defined)");
    return std::size_t(v);
}

// Tells a missing index from a bad one: missing gives nothing and leaves the choice to the caller,
// while a present index that is out of range or no whole number throws.
std::optional<std::size_t> optionalIndex(const json& object, const char* key, std::size_t size, const std::string& where)
{
    if (!member(object, key))
        return std::nullopt;
    return requiredIndex(object, key, size, where);
}

// A missing list counts as an empty one, so optional parts of the file need no special case. The
// result refers to the document or to the static empty array, never to a temporary, so callers may
// hold on to it.
const json& arrayOf(const json& object, const char* key)
{
    const json* v = member(object, key);
    if (!v)
        return emptyArray();
    if (!v->is_array())
        fail(std::string("\"") + key + "\" is not an array");
    if (v->size() > ModelLimits::MaxElements)
        fail(std::string("too many ") + key + " (" + str(v->size()) + ")");
    return *v;
}

// The range is tested on the double, before narrowing, so the conversion to float cannot overflow
// to infinity.
float finiteFloat(const json& v, const std::string& where)
{
    if (!v.is_number())
        fail(where + ": not a number");
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::abs(d) > double(MaxCoordinate))
        fail(where + ": number out of range");
    return float(d);
}

// A list of another length than N throws instead of being cut or filled up, so a caller that gets
// a value may read all N numbers of it.
template <std::size_t N>
std::optional<std::array<float, N>> optionalFloats(const json& object, const char* key, const std::string& where)
{
    const json* v = member(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array() || v->size() != N)
        fail(where + ": \"" + key + "\" must hold " + str(N) + " numbers");
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = finiteFloat((*v)[i], where + " " + key);
    return out;
}

// Each channel is clamped to 0..1 and rounded to 0..255: 0.5 becomes 127.5 and then 128. A channel
// that is not finite counts as 1, since rounding it to an integer would have no defined result.
Pixel toPixel(Vec4 c)
{
    auto channel = [](float v) { return int(std::lround(std::clamp(std::isfinite(v) ? v : 1.0f, 0.0f, 1.0f) * 255.0f)); };
    return makePixel(channel(c.x), channel(c.y), channel(c.z), channel(c.w));
}


// Gives each vertex the sum of the normals of the triangles that use it. The cross product is left
// at its own length, twice the triangle's area, so large triangles weigh more than slivers. The
// indices are used unchecked: readPrimitive must have validated them before.
void computeNormals(TriangleMesh& mesh)
{
    std::vector<Vec3> sums(mesh.vertices.size());
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const std::uint32_t a = mesh.indices[i], b = mesh.indices[i + 1], c = mesh.indices[i + 2];
        const Vec3 n = cross(mesh.vertices[b].position - mesh.vertices[a].position,
                             mesh.vertices[c].position - mesh.vertices[a].position);
        sums[a] += n;
        sums[b] += n;
        sums[c] += n;
    }
    for (std::size_t i = 0; i < sums.size(); ++i) {
        const Vec3 n = normalize(sums[i]);
        // A vertex that no triangle uses, or whose normals cancel out, has no direction of its own
        // and points up instead. The comparison is false for NaN as well, so that case ends here
        // too.
        mesh.vertices[i].normal = length(n) > 0 ? n : Vec3{0, 1, 0};
    }
}

} // namespace

// Walks the JSON of one file and fills a Model; every failure throws LoadError.
class ModelReader {
public:
    // The document is kept by reference and the binary chunk as a span, so both must outlive the
    // reader.
    ModelReader(const json& doc, std::span<const std::uint8_t> bin, bool hasBin)
        : doc_(doc), bin_(bin), hasBin_(hasBin)
    {
    }

    // The order of the calls matters: primitives look up finished materials, nodes look up the
    // primitives of each mesh, and animation channels are checked against the number of nodes. The
    // scene order needs the roots and children that readNodes leaves behind. The model is moved
    // out at the end, so a reader serves for one call.
    Model read()
    {
        const json* asset = member(doc_, "asset");
        if (!asset || !asset->is_object())
            fail("no \"asset\" description: not a glTF document");
        // Only the first character decides: "2.0" and "2.1" pass, "1.0" is refused. A document
        // whose version is missing or is not a string is read as if it were 2.x.
        if (const json* version = member(*asset, "version"); version && version->is_string()) {
            const std::string v = version->get<std::string>();
            if (v.empty() || v[0] != '2')
                fail("glTF version " + v + " is not supported (2.x is)");
        }
        // These are set before any read step, because view(), buffer() and accessor() go through
        // them without a null check.
        accessors_ = &arrayOf(doc_, "accessors");
        views_ = &arrayOf(doc_, "bufferViews");
        buffers_ = &arrayOf(doc_, "buffers");
        readMaterials();
        readMeshes();
        readNodes();
        readAnimations();
        model_.orderSceneNodes();
        // Each number in the file is bounded on its own, but transforms multiply: a vertex at
        // 1,000,000 under a scale of 1,000 lands at 1,000,000,000. The box of the placed model
        // catches that, and infinities and NaN with it.
        const Aabb box = model_.restBounds();
        for (float v : {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z})
            if (!std::isfinite(v) || std::abs(v) > 10 * MaxCoordinate)
                fail("the node transforms carry the model beyond any sane size");
        return std::move(model_);
    }

    std::vector<std::string> warnings;

private:
    static constexpr std::size_t MaxWarnings = 8;
    // A file with thousands of broken images must not flood the engine messages.
    void warn(std::string text)
    {
        // The list grows to nine entries at most: eight warnings, then the closing line. After
        // that the size is 9, neither branch applies and further texts are dropped.
        if (warnings.size() < MaxWarnings)
            warnings.push_back(std::move(text));
        else if (warnings.size() == MaxWarnings)
            warnings.push_back("more problems of the kind left unreported");
    }

    // The defaults are the neutral look: white leaves vertex colours unchanged when multiplied in,
    // and a null texture means none. A primitive without a material is drawn with exactly these.
    struct Material {
        Vec4 color{1, 1, 1, 1};
        std::shared_ptr<const Texture> texture;
    };

    // A range of bytes inside the binary chunk, not owned. A stride of 0 means that the elements
    // are packed without gaps; accessor() then puts the element size in its place.
    struct View {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        std::size_t stride = 0;
    };

    // A checked description of an array in the binary chunk. When data is set, accessor() has
    // proved that all count elements, stride bytes apart, lie inside their buffer view, and
    // component() and indices() read them without testing bounds again.
    struct Accessor {
        const std::uint8_t* data = nullptr; // null: every element is zero
        std::size_t count = 0;
        std::size_t stride = 0;
        int components = 0;
        ComponentType componentType = ComponentType::Float;
        bool normalized = false;
    };

    // Gives the bytes of a buffer, which must be buffer 0 and held in the binary chunk. The chunk
    // may be longer than the declared length because of padding, so the span is cut to the
    // declaration: 10 declared bytes in a chunk of 12 give a span of 10.
    std::span<const std::uint8_t> buffer(std::size_t index)
    {
        const std::string where = "buffer " + str(index);
        const json& b = (*buffers_)[index];
        const std::uint64_t declared = requiredCount(b, "byteLength", where);
        if (member(b, "uri"))
            fail(where + ": data outside the file (uri) is not supported");
        if (index != 0 || !hasBin_)
            fail(where + ": no binary chunk holds its data");
        if (declared > bin_.size())
            fail(where + ": says " + std::to_string(declared) + " bytes, the binary chunk holds " + str(bin_.size()));
        return bin_.first(std::size_t(declared));
    }

    View view(std::size_t index)
    {
        const std::string where = "buffer view " + str(index);
        const json& v = (*views_)[index];
        const std::span<const std::uint8_t> buf = buffer(requiredIndex(v, "buffer", buffers_->size(), where));
        const std::uint64_t offset = optionalCount(v, "byteOffset", where).value_or(0);
        const std::uint64_t length = requiredCount(v, "byteLength", where);
        // The length is compared with what remains after the offset, since offset + length could
        // overflow with values from the file. In a buffer of 100 bytes, offset 90 with length 20
        // fails because only 10 bytes are left.
        if (offset > buf.size() || length > buf.size() - offset)
            fail(where + ": bytes " + std::to_string(offset) + " + " + std::to_string(length) + " lie outside its buffer of "
                 + str(buf.size()));
        // Zero stands for a missing stride, and a stride written as 0 is treated the same way. The
        // upper bound also keeps the size calculation in accessor() small.
        const std::uint64_t stride = optionalCount(v, "byteStride", where).value_or(0);
        if (stride != 0 && (stride < 4 || stride > 252))
            fail(where + ": byteStride " + std::to_string(stride) + " out of range");
        return {buf.data() + offset, std::size_t(length), std::size_t(stride)};
    }

    // Resolves an accessor down to a pointer into the binary chunk. The count is held against
    // maxCount, the caller's limit or remaining budget, before anything is allocated by it.
    Accessor accessor(std::size_t index, std::size_t maxCount)
    {
        const std::string where = "accessor " + str(index);
        const json& a = (*accessors_)[index];
        Accessor out;
        const std::uint64_t count = requiredCount(a, "count", where);
        if (count > maxCount)
            fail(where + ": absurd count " + std::to_string(count));
        out.count = std::size_t(count);
        const std::uint64_t componentType = requiredCount(a, "componentType", where);
        // A number that does not fit in 16 bits becomes 0 and so unknown. A plain cast would drop
        // the high bits and turn 70662 into 5126, a valid code.
        out.componentType = ComponentType(componentType <= 0xFFFF ? std::uint16_t(componentType) : 0);
        std::size_t componentSize = 0;
        switch (out.componentType) {
        case ComponentType::Byte: case ComponentType::UnsignedByte: componentSize = 1; break;
        case ComponentType::Short: case ComponentType::UnsignedShort: componentSize = 2; break;
        case ComponentType::UnsignedInt: case ComponentType::Float: componentSize = 4; break;
        default: fail(where + ": unknown component type");
        }
        const json* type = member(a, "type");
        static const std::map<std::string, int> types{{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4},
                                                      {"MAT2", 4}, {"MAT3", 9}, {"MAT4", 16}};
        const auto t = type && type->is_string() ? types.find(type->get<std::string>()) : types.end();
        if (t == types.end())
            fail(where + ": unknown element type");
        out.components = t->second;
        if (const json* n = member(a, "normalized"); n && n->is_boolean())
            out.normalized = n->get<bool>();
        // Without a buffer view the elements count as zero, so data stays null. An empty accessor
        // must leave here as well: the size calculation below uses count - 1, which would wrap at
        // a count of 0.
        const std::optional<std::size_t> viewIndex = optionalIndex(a, "bufferView", views_->size(), where);
        if (!viewIndex || out.count == 0)
            return out;
        const View v = view(*viewIndex);
        const std::size_t elementSize = componentSize * std::size_t(out.components);
        out.stride = v.stride ? v.stride : elementSize;
        // The last element needs its own bytes but no full stride after it: three elements of 12
        // bytes with a stride of 16 take 16 * 2 + 12 = 44 bytes, not 48. Asking for 48 would
        // refuse valid files with interleaved data.
        const std::uint64_t offset = optionalCount(a, "byteOffset", where).value_or(0);
        // count <= 2M and stride <= 252: the product stays far below 2^64.
        if (offset > v.length || std::uint64_t(out.stride) * (out.count - 1) + elementSize > v.length - offset)
            fail(where + ": its " + str(out.count) + " elements lie outside buffer view " + str(*viewIndex));
        out.data = v.data + offset;
        return out;
    }

    // Element i, component c, as a float (normalized integers mapped to [0, 1] or [-1, 1]).
    static float component(const Accessor& a, std::size_t i, int c)
    {
        // Components the accessor does not have read as zero, which lets element() ask for four
        // whatever the type is.
        if (!a.data || c >= a.components)
            return 0;
        const std::uint8_t* p = a.data + i * a.stride;
        switch (a.componentType) {
        case ComponentType::Float: {
            float f;
            // Copied rather than read through a float pointer, because nothing guarantees that the
            // file places the value at an aligned address. The wider integers below are read the
            // same way.
            std::memcpy(&f, p + 4 * c, 4);
            return f;
        }
        case ComponentType::UnsignedByte: return a.normalized ? p[c] / 255.0f : float(p[c]);
        case ComponentType::Byte: {
            const float v = float(std::int8_t(p[c]));
            // Signed types have one more negative value than positive ones: -128 / 127 is about
            // -1.008, so it is raised to -1 and both -127 and -128 mean -1.
            return a.normalized ? std::max(v / 127.0f, -1.0f) : v;
        }
        case ComponentType::UnsignedShort: {
            std::uint16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            return a.normalized ? v / 65535.0f : float(v);
        }
        case ComponentType::Short: {
            std::int16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            return a.normalized ? std::max(v / 32767.0f, -1.0f) : float(v);
        }
        case ComponentType::UnsignedInt: {
            std::uint32_t v;
            std::memcpy(&v, p + 4 * c, 4);
            // The division is done in double, since a float cannot hold 4294967295 exactly.
            return a.normalized ? float(double(v) / 4294967295.0) : float(v);
        }
        }
        return 0;
    }

    // A VEC3 comes back with w = 0. Callers for which that is wrong have to set w themselves, as
    // the vertex colours do with their alpha.
    static Vec4 element(const Accessor& a, std::size_t i)
    {
        return {component(a, i, 0), component(a, i, 1), component(a, i, 2), component(a, i, 3)};
    }

    // Reads the vertex indices of one primitive as whole numbers, not through component(), whose
    // float is exact only up to 16,777,216. An accessor without data gives all zeros, which is
    // valid as long as there is at least one vertex.
    std::vector<std::uint32_t> indices(std::size_t index, std::size_t vertexCount)
    {
        const Accessor a = accessor(index, ModelLimits::MaxIndices);
        const bool wholeUnsigned = a.componentType == ComponentType::UnsignedByte
                                || a.componentType == ComponentType::UnsignedShort
                                || a.componentType == ComponentType::UnsignedInt;
        if (a.components != 1 || !wholeUnsigned)
            fail("accessor " + str(index) + ": indices must be unsigned whole-number scalars");
        std::vector<std::uint32_t> out(a.count);
        for (std::size_t i = 0; i < a.count; ++i) {
            std::uint32_t v = 0;
            if (a.data) {
                const std::uint8_t* p = a.data + i * a.stride;
                if (a.componentType == ComponentType::UnsignedByte) {
                    v = p[0];
                } else if (a.componentType == ComponentType::UnsignedShort) {
                    std::uint16_t s;
                    std::memcpy(&s, p, 2);
                    v = s;
                } else {
                    std::memcpy(&v, p, 4);
                }
            }
            // This is what lets computeNormals, and whatever else follows mesh.indices, use the
            // indices without a check. For a mesh of 3 vertices, 0 to 2 pass and 3 ends the load.
            if (v >= vertexCount)
                fail("index " + std::to_string(v) + " out of range (the mesh has " + str(vertexCount) + " vertices)");
            out[i] = v;
        }
        return out;
    }

    // Decodes an image at its first use and keeps the result for other materials that share it. A
    // problem with the image itself costs a warning and the texture, not the model; a malformed
    // buffer view still throws. The index must already be checked against the list of images.
    std::shared_ptr<const Texture> decodeImage(std::size_t imageIndex)
    {
        if (const auto it = images_.find(imageIndex); it != images_.end())
            return it->second;
        // The entry is made, still null, before anything can go wrong. Each early return thus
        // leaves a remembered failure, and a second material with the same image neither tries
        // again nor warns again.
        std::shared_ptr<const Texture>& slot = images_[imageIndex];
        const std::string where = "image " + str(imageIndex);
        const json& image = arrayOf(doc_, "images")[imageIndex];
        const std::optional<std::size_t> viewIndex = optionalIndex(image, "bufferView", views_->size(), where);
        if (!viewIndex) {
            warn(where + ": only images stored inside the file are used; drawn without it");
            return slot;
        }
        const View v = view(*viewIndex);
        const int length = int(std::min<std::size_t>(v.length, std::size_t(std::numeric_limits<int>::max())));
        int w = 0, h = 0, channels = 0;
        // Asks for the size from the image's header first, so that the limits on sides and on
        // texels are applied before the pixels are unpacked: a small file can announce a very
        // large picture.
        if (!stbi_info_from_memory(v.data, length, &w, &h, &channels) || w <= 0 || h <= 0
            || w > ModelLimits::MaxTextureSide || h > ModelLimits::MaxTextureSide) {
            warn(where + ": not a PNG or JPEG image of at most " + std::to_string(ModelLimits::MaxTextureSide)
                               + " pixels a side; drawn without it");
            return slot;
        }
        // The total never exceeds MaxTexels, so the subtraction cannot wrap. The budget is
        // 16,777,216 texels, exactly one image of 4096 by 4096; after such an image no other is
        // accepted.
        if (std::size_t(w) * std::size_t(h) > ModelLimits::MaxTexels - texelTotal_) {
            warn(where + ": the textures together are too large; drawn without it");
            return slot;
        }
        // The final 4 asks for red, green, blue and alpha whatever the file stores, so the loop
        // below can step by four bytes a pixel. The buffer belongs to the image library and goes
        // back to it once copied.
        stbi_uc* pixels = stbi_load_from_memory(v.data, length, &w, &h, &channels, 4);
        if (!pixels) {
            warn(where + ": cannot be decoded (" + stbi_failure_reason() + "); drawn without it");
            return slot;
        }
        // Counted after the decoding succeeded, so a broken image uses up none of the budget.
        texelTotal_ += std::size_t(w) * std::size_t(h);
        Image img;
        img.width = w;
        img.height = h;
        img.pixels.resize(std::size_t(w) * std::size_t(h));
        for (std::size_t i = 0; i < img.pixels.size(); ++i) {
            const stbi_uc* p = pixels + 4 * i;
            img.pixels[i] = makePixel(p[0], p[1], p[2], p[3]);
        }
        stbi_image_free(pixels);
        slot = std::make_shared<const Texture>(Texture::fromImage(std::move(img)));
        return slot;
    }

    // Takes the base colour and its texture from each material and ignores the rest. An entry is
    // added for every material, even one that sets nothing, so that materials_ has the same
    // numbering as the file.
    void readMaterials()
    {
        const json& materials = arrayOf(doc_, "materials");
        const json& textures = arrayOf(doc_, "textures");
        const std::size_t imageCount = arrayOf(doc_, "images").size();
        for (std::size_t i = 0; i < materials.size(); ++i) {
            const std::string where = "material " + str(i);
            Material m;
            if (const json* pbr = member(materials[i], "pbrMetallicRoughness")) {
                if (const auto f = optionalFloats<4>(*pbr, "baseColorFactor", where))
                    m.color = {(*f)[0], (*f)[1], (*f)[2], (*f)[3]};
                if (const json* info = member(*pbr, "baseColorTexture")) {
                    // A material names a texture and the texture names an image, so two lookups
                    // are needed. A texture without a source leaves the material untextured.
                    const std::size_t t = requiredIndex(*info, "index", textures.size(), where + " texture");
                    if (const auto source = optionalIndex(textures[t], "source", imageCount, "texture " + str(t)))
                        m.texture = decodeImage(*source);
                }
            }
            materials_.push_back(std::move(m));
        }
    }

    // One mesh of the file can hold several primitives, and each drawable one becomes a
    // TriangleMesh of its own. meshPrimitives_ records which belong together: a mesh with two
    // primitives followed by a mesh with one gives {0, 1} and {2}.
    void readMeshes()
    {
        const json& meshes = arrayOf(doc_, "meshes");
        for (std::size_t mi = 0; mi < meshes.size(); ++mi) {
            std::vector<int> primitives;
            const std::string where = "mesh " + str(mi);
            const json* prims = member(meshes[mi], "primitives");
            if (!prims || !prims->is_array() || prims->size() > ModelLimits::MaxElements)
                fail(where + ": no list of primitives");
            for (std::size_t pi = 0; pi < prims->size(); ++pi) {
                if (std::optional<TriangleMesh> mesh = readPrimitive((*prims)[pi], where + " primitive " + str(pi))) {
                    if (model_.meshes_.size() >= ModelLimits::MaxElements)
                        fail("too many primitives");
                    primitives.push_back(int(model_.meshes_.size()));
                    model_.meshes_.push_back(std::move(*mesh));
                }
            }
            // Added even when the list is empty, because nodes refer to meshes by their number in
            // the file.
            meshPrimitives_.push_back(std::move(primitives));
        }
    }

    // Builds one triangle mesh: vertices with the material colour multiplied in, then an index
    // list turned into plain triangles, then normals if the file has none. It returns nothing for
    // a primitive with no surface to draw, which is skipped; malformed data throws.
    std::optional<TriangleMesh> readPrimitive(const json& prim, const std::string& where)
    {
        // A missing mode means separate triangles (4); 5 is a strip and 6 a fan.
        const std::uint64_t mode = optionalCount(prim, "mode", where).value_or(4);
        if (mode < 4)
            return std::nullopt; // points and lines have no surface to draw
        if (mode > 6)
            fail(where + ": unknown primitive mode " + std::to_string(mode));
        const json* attributes = member(prim, "attributes");
        if (!attributes || !attributes->is_object())
            fail(where + ": no attributes");
        const std::optional<std::size_t> posIndex = optionalIndex(*attributes, "POSITION", accessors_->size(), where);
        if (!posIndex)
            return std::nullopt;
        // What is left of the vertices for the whole model. accessor() refuses a larger count, so
        // vertexTotal_ stays within the limit and this subtraction cannot wrap. Primitives that
        // share a POSITION accessor are charged for it each time, as each gets its own copy of the
        // vertices.
        const std::size_t budget = ModelLimits::MaxVertices - vertexTotal_;
        const Accessor pos = accessor(*posIndex, budget);
        if (pos.components != 3)
            fail(where + ": POSITION must be a VEC3");
        vertexTotal_ += pos.count;

        // Looks up an optional attribute. If it is there, it must have a fitting element type and
        // exactly one element per position, because the loop below reads it with the vertex
        // number.
        auto attribute = [&](const char* name, std::initializer_list<int> componentCounts) -> std::optional<Accessor> {
            const std::optional<std::size_t> index = optionalIndex(*attributes, name, accessors_->size(), where);
            if (!index)
                return std::nullopt;
            const Accessor a = accessor(*index, ModelLimits::MaxVertices);
            if (std::find(componentCounts.begin(), componentCounts.end(), a.components) == componentCounts.end())
                fail(where + ": " + name + " has the wrong element type");
            if (a.count != pos.count)
                fail(where + ": " + name + " holds " + str(a.count) + " elements for " + str(pos.count) + " vertices");
            return a;
        };
        const std::optional<Accessor> normals = attribute("NORMAL", {3});
        const std::optional<Accessor> uvs = attribute("TEXCOORD_0", {2});
        const std::optional<Accessor> colors = attribute("COLOR_0", {3, 4});

        Material material;
        if (const std::optional<std::size_t> m = optionalIndex(prim, "material", materials_.size(), where))
            material = materials_[*m];

        TriangleMesh mesh;
        // Without texture coordinates there is no telling which part of the image belongs where,
        // so the texture is dropped and the colour alone remains.
        mesh.texture = uvs ? material.texture : nullptr;
        mesh.vertices.resize(pos.count);
        for (std::size_t i = 0; i < pos.count; ++i) {
            Vertex& v = mesh.vertices[i];
            const Vec4 p = element(pos, i);
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || std::abs(p.x) > MaxCoordinate
                || std::abs(p.y) > MaxCoordinate || std::abs(p.z) > MaxCoordinate)
                fail(where + ": vertex " + str(i) + " lies at an absurd position");
            v.position = p.xyz();
            if (normals) {
                const Vec3 n = normalize(element(*normals, i).xyz());
                v.normal = std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) ? n : Vec3{};
            }
            if (uvs) {
                const Vec4 t = element(*uvs, i);
                // Bad coordinates are mended rather than refused, unlike positions: a value that
                // is not finite becomes 0 and the rest is held within -10,000 to 10,000.
                v.uv = {std::isfinite(t.x) ? std::clamp(t.x, -1e4f, 1e4f) : 0.0f,
                        std::isfinite(t.y) ? std::clamp(t.y, -1e4f, 1e4f) : 0.0f};
            }
            Vec4 c{1, 1, 1, 1};
            if (colors) {
                c = element(*colors, i);
                // A VEC3 colour has no alpha and element() gives 0 for it, which would make the
                // vertex fully transparent.
                if (colors->components == 3)
                    c.w = 1;
            }
            // The material's colour is stored in the vertices, so no material needs to be kept
            // with the mesh. A vertex channel of 0.5 under a factor of 0.5 gives 0.25, stored as
            // 64.
            v.color = toPixel({c.x * material.color.x, c.y * material.color.y, c.z * material.color.z, c.w * material.color.w});
        }

        std::vector<std::uint32_t> order;
        // Both branches test the count against the remaining index budget before they allocate.
        // Without an index list the vertices are taken in their own order, 0, 1, 2 and so on.
        if (const std::optional<std::size_t> idx = optionalIndex(prim, "indices", accessors_->size(), where)) {
            if (accessorCount(*idx) > ModelLimits::MaxIndices - indexTotal_)
                fail(where + ": too many indices in all");
            order = indices(*idx, pos.count);
        } else {
            if (pos.count > ModelLimits::MaxIndices - indexTotal_)
                fail(where + ": too many vertices in all");
            order.resize(pos.count);
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = std::uint32_t(i);
        }
        if (mode == 4) {
            // Drops an incomplete triangle at the end: 8 indices become 8 / 3 * 3 = 6.
            order.resize(order.size() / 3 * 3);
            mesh.indices = std::move(order);
        } else {
            // A run of n indices gives n - 2 triangles. The strip 0 1 2 3 becomes (0, 1, 2) and
            // (2, 1, 3), the swap keeping both facing the same way; the fan 0 1 2 3 becomes (0, 1,
            // 2) and (0, 2, 3). Adding 2 to i, rather than subtracting it from the size, keeps
            // lists shorter than two from wrapping.
            for (std::size_t i = 0; i + 2 < order.size(); ++i) {
                if (mode == 5) { // strip: every second triangle is wound the other way
                    const bool odd = i % 2 == 1;
                    mesh.indices.insert(mesh.indices.end(), {order[odd ? i + 1 : i], order[odd ? i : i + 1], order[i + 2]});
                } else { // fan
                    mesh.indices.insert(mesh.indices.end(), {order[0], order[i + 1], order[i + 2]});
                }
            }
        }
        // Checked again because strips and fans grow when they are spelled out: 1,000,000 strip
        // indices pass the test above but become 2,999,994, more than the 2,000,000 allowed. The
        // check also keeps the subtraction from wrapping for the next primitive.
        indexTotal_ += mesh.indices.size();
        if (indexTotal_ > ModelLimits::MaxIndices)
            fail(where + ": too many indices in all");
        // Has to wait until the index list is final, as the normals come from its triangles.
        if (!normals)
            computeNormals(mesh);
        return mesh;
    }

    // Reads just the count, for the budget test; the rest of the accessor is checked when
    // indices() resolves it.
    std::uint64_t accessorCount(std::size_t index)
    {
        return requiredCount((*accessors_)[index], "count", "accessor " + str(index));
    }

    // Reads transforms and links, then picks the roots. Each node ends up with at most one parent,
    // and roots have none. A ring of nodes therefore cannot be reached from a root, since each
    // node in it already has its one parent inside the ring, and a walk down from the roots comes
    // to an end.
    void readNodes()
    {
        const json& nodes = arrayOf(doc_, "nodes");
        if (nodes.size() > ModelLimits::MaxNodes)
            fail("too many nodes (" + str(nodes.size()) + ")");
        std::vector<ModelNode>& out = model_.nodes_;
        // Sized in one go, since a node writes itself as parent into children whose own entries
        // may not have been read yet, and since the references to the entries must stay valid.
        out.resize(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const std::string where = "node " + str(i);
            const json& n = nodes[i];
            ModelNode& node = out[i];
            if (const std::optional<std::size_t> mesh = optionalIndex(n, "mesh", meshPrimitives_.size(), where))
                node.meshes = meshPrimitives_[*mesh];
            // The file lists the matrix column by column: its element 4 is column 1, row 0, and
            // the translation in elements 12 to 14 lands in m[3][0] to m[3][2].
            if (const auto m = optionalFloats<16>(n, "matrix", where)) {
                node.hasMatrix = true;
                for (int c = 0; c < 4; ++c)
                    for (int r = 0; r < 4; ++r)
                        node.matrix.m[c][r] = (*m)[std::size_t(c * 4 + r)];
            }
            if (const auto t = optionalFloats<3>(n, "translation", where))
                node.translation = {(*t)[0], (*t)[1], (*t)[2]};
            if (const auto r = optionalFloats<4>(n, "rotation", where))
                node.rotation = normalizedQuaternion({(*r)[0], (*r)[1], (*r)[2], (*r)[3]});
            if (const auto s = optionalFloats<3>(n, "scale", where))
                node.scale = {(*s)[0], (*s)[1], (*s)[2]};
            const json& children = arrayOf(n, "children");
            for (const json& c : children) {
                if (!c.is_number_unsigned() || c.get<std::uint64_t>() >= nodes.size())
                    fail(where + ": a child that is no node");
                const std::size_t child = std::size_t(c.get<std::uint64_t>());
                // A parent that is already set means the child was claimed before, by another node
                // or by a repeated entry in this same list. A node that names itself is refused
                // here too.
                if (child == i || out[child].parent >= 0)
                    fail("node " + str(child) + " has more than one parent");
                out[child].parent = int(i);
                node.children.push_back(int(child));
            }
        }
        // A second pass: a child may come before its parent in the list.
        for (std::size_t i = 0; i < out.size(); ++i)
            for (int c : out[i].children)
                if (out[std::size_t(c)].parent != int(i))
                    fail("node " + str(std::size_t(c)) + " has more than one parent");

        const json& scenes = arrayOf(doc_, "scenes");
        // With no scenes in the file, every node without a parent counts as a root.
        if (scenes.empty()) {
            for (std::size_t i = 0; i < out.size(); ++i)
                if (out[i].parent < 0)
                    model_.roots_.push_back(int(i));
        } else {
            // A document that names no default scene gets the first one. The other scenes are not
            // looked at.
            const std::size_t sceneIndex = optionalIndex(doc_, "scene", scenes.size(), "the document").value_or(0);
            std::vector<bool> listed(out.size());
            for (const json& r : arrayOf(scenes[sceneIndex], "nodes")) {
                if (!r.is_number_unsigned() || r.get<std::uint64_t>() >= out.size())
                    fail("scene " + str(sceneIndex) + ": a root that is no node");
                const std::size_t root = std::size_t(r.get<std::uint64_t>());
                if (out[root].parent >= 0)
                    fail("scene " + str(sceneIndex) + ": root node " + str(root) + " is a child of another node");
                // A root listed twice is taken once; otherwise its whole subtree would be entered
                // twice.
                if (!listed[root])
                    model_.roots_.push_back(int(root));
                listed[root] = true;
            }
        }
    }

    // Turns each animation's channels into key times with one value per key. A channel that names
    // no node, no path or an unsupported path is skipped, while broken key data throws. The
    // animation is kept even if no channel remains, so the numbering stays that of the file.
    void readAnimations()
    {
        const json& animations = arrayOf(doc_, "animations");
        std::size_t keyTotal = 0;
        for (std::size_t ai = 0; ai < animations.size(); ++ai) {
            const std::string where = "animation " + str(ai);
            const json& a = animations[ai];
            Animation anim;
            if (const json* name = member(a, "name"); name && name->is_string())
                anim.name = name->get<std::string>();
            const json& samplers = arrayOf(a, "samplers");
            for (const json& ch : arrayOf(a, "channels")) {
                const json* target = member(ch, "target");
                if (!target)
                    fail(where + ": a channel without a target");
                const std::optional<std::size_t> node = optionalIndex(*target, "node", model_.nodes_.size(), where);
                const json* path = member(*target, "path");
                if (!node || !path || !path->is_string())
                    continue;
                AnimationChannel channel;
                channel.node = int(*node);
                const std::string p = path->get<std::string>();
                if (p == "translation")
                    channel.property = AnimatedProperty::Translation;
                else if (p == "rotation")
                    channel.property = AnimatedProperty::Rotation;
                else if (p == "scale")
                    channel.property = AnimatedProperty::Scale;
                else
                    continue; // morph weights: nothing of ours to move
                // Samplers are numbered within their own animation, not across the document.
                const json& sampler = samplers[requiredIndex(ch, "sampler", samplers.size(), where)];
                // A missing or unknown interpolation is treated as linear.
                if (const json* interp = member(sampler, "interpolation"); interp && interp->is_string()) {
                    const std::string i = interp->get<std::string>();
                    channel.interpolation = i == "STEP" ? Interpolation::Step
                                          : i == "CUBICSPLINE" ? Interpolation::CubicSpline
                                                               : Interpolation::Linear;
                }
                // The key budget is shared by all animations. Values may be three times as many as
                // keys, because a cubic spline stores three for each key.
                const Accessor input = accessor(requiredIndex(sampler, "input", accessors_->size(), where),
                                                ModelLimits::MaxKeyframes - keyTotal);
                const Accessor output = accessor(requiredIndex(sampler, "output", accessors_->size(), where),
                                                 3 * ModelLimits::MaxKeyframes);
                // Each cubic spline key holds an incoming tangent, the value and an outgoing
                // tangent. The value of key k is therefore element 3k + 1: for key 2 that is
                // element 7. The tangents are not kept.
                const std::size_t perKey = channel.interpolation == Interpolation::CubicSpline ? 3 : 1;
                const int wanted = channel.property == AnimatedProperty::Rotation ? 4 : 3;
                if (input.components != 1 || output.components != wanted)
                    fail(where + ": a sampler with the wrong element types");
                if (output.count != input.count * perKey)
                    fail(where + ": a sampler with " + str(input.count) + " key times but " + str(output.count) + " values");
                keyTotal += input.count;
                for (std::size_t k = 0; k < input.count; ++k) {
                    const float t = component(input, k, 0);
                    // Equal neighbouring times are allowed, a step back is not. The previous time
                    // is looked at from the second key on, when times is no longer empty.
                    if (!std::isfinite(t) || t < 0 || t > 1e6f || (k > 0 && t < channel.times.back()))
                        fail(where + ": key times must be finite and must not go backwards");
                    Vec4 v = element(output, k * perKey + (perKey == 3 ? 1 : 0));
                    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || !std::isfinite(v.w)
                        || std::abs(v.x) > MaxCoordinate || std::abs(v.y) > MaxCoordinate || std::abs(v.z) > MaxCoordinate)
                        fail(where + ": a key value out of range");
                    if (channel.property == AnimatedProperty::Rotation)
                        v = normalizedQuaternion(v);
                    channel.times.push_back(t);
                    channel.values.push_back(v);
                }
                // A sampler with no keys must leave before back() is called on the empty list
                // below.
                if (channel.times.empty())
                    continue;
                // The longest channel sets the length: channels that end at 1.0 and 1.5 seconds
                // give 1.5. This has to come before the channel is moved away.
                anim.duration = std::max(anim.duration, channel.times.back());
                anim.channels.push_back(std::move(channel));
            }
            model_.animations_.push_back(std::move(anim));
        }
    }

    const json& doc_;
    std::span<const std::uint8_t> bin_;
    bool hasBin_;
    // Lists inside doc_, set at the start of read() and not owned.
    const json* accessors_ = nullptr;
    const json* views_ = nullptr;
    const json* buffers_ = nullptr;
    // Numbered as in the file, as meshPrimitives_ is too, so an index from the JSON can be used
    // directly once it has passed its range check.
    std::vector<Material> materials_;
    std::vector<std::vector<int>> meshPrimitives_;
    // By image number. A null entry means that the image was tried and could not be used.
    std::map<std::size_t, std::shared_ptr<const Texture>> images_;
    // What the model has used so far of each limit. None of these goes past its limit without
    // ending the load, so "limit - total" can be used as the remaining budget.
    std::size_t vertexTotal_ = 0;
    std::size_t indexTotal_ = 0;
    std::size_t texelTotal_ = 0;
    Model model_;
};

// Checks the 12-byte header (magic, version, total length), walks the chunks, parses the JSON and
// lets ModelReader build the model. Failures inside are thrown and turned into the error text
// here.
std::optional<Model> Model::fromMemory(std::span<const std::uint8_t> bytes, std::string& error)
{
    try {
        if (bytes.size() > ModelLimits::MaxFileBytes)
            fail("file too large (" + str(bytes.size()) + " bytes; at most " + str(ModelLimits::MaxFileBytes) + ")");
        // The magic is tested before the length, so a short file of another kind is called not a
        // glTF binary rather than truncated. With fewer than four bytes there is no magic to
        // compare and the length test below answers.
        if (bytes.size() >= 4 && readU32(bytes.data()) != GlbMagic)
            fail("not a glTF binary (wrong magic)");
        if (bytes.size() < 12)
            fail("truncated: " + str(bytes.size()) + " bytes, shorter than the header");
        const std::uint32_t version = readU32(bytes.data() + 4);
        if (version != 2)
            fail("glTF binary version " + std::to_string(version) + " is not supported (2 is)");
        const std::uint32_t total = readU32(bytes.data() + 8);
        // Bytes after the announced length are tolerated but never read: everything below works on
        // the first `total` bytes.
        if (total > bytes.size())
            fail("truncated: the header announces " + std::to_string(total) + " bytes, the file holds " + str(bytes.size()));
        // 20 bytes are the 12 of the header and the 8 that open the first chunk.
        if (total < 20)
            fail("truncated: no room for the JSON chunk");
        const std::span<const std::uint8_t> file = bytes.first(total);

        std::span<const std::uint8_t> jsonChunk, binChunk;
        bool hasJson = false, hasBin = false;
        std::size_t offset = 12;
        // Within the loop the offset is below the file size, so the subtractions cannot wrap.
        // Padding may carry it past the end, which simply ends the loop: a chunk of 13 bytes
        // starting at 20 ends at 33 and moves the offset to 36.
        while (offset < file.size()) {
            if (file.size() - offset < 8)
                fail("truncated: a chunk header is cut off at byte " + str(offset));
            const std::uint32_t length = readU32(file.data() + offset);
            const std::uint32_t type = readU32(file.data() + offset + 4);
            offset += 8;
            if (length > file.size() - offset)
                fail("truncated: a chunk of " + std::to_string(length) + " bytes runs past the end of the file");
            const std::span<const std::uint8_t> chunk = file.subspan(offset, length);
            // The first chunk has to be the JSON and the first binary chunk after it is taken.
            // Chunks of other types and further binary chunks are stepped over.
            if (!hasJson) {
                if (type != ChunkJson)
                    fail("the first chunk is not JSON");
                jsonChunk = chunk;
                hasJson = true;
            } else if (type == ChunkBin && !hasBin) {
                binChunk = chunk;
                hasBin = true;
            }
            offset += length;
            offset += (4 - offset % 4) % 4; // chunks are padded to four bytes
        }
        if (!hasJson)
            fail("truncated: no JSON chunk");

        const std::string_view text(reinterpret_cast<const char*>(jsonChunk.data()), jsonChunk.size());
        // Has to run before the parser, which is what the limit protects.
        if (!nestingWithin(text, ModelLimits::MaxJsonDepth))
            fail("the JSON chunk nests too deeply");
        // The last argument turns exceptions off; text that is not JSON comes back as a discarded
        // value, tested below.
        const json doc = json::parse(text.begin(), text.end(), nullptr, false);
        if (doc.is_discarded() || !doc.is_object())
            fail("the JSON chunk is not valid JSON");
        // The flag is passed separately because an empty binary chunk and an absent one give the
        // same empty span.
        ModelReader reader(doc, binChunk, hasBin);
        Model model = reader.read();
        // Taken over after a successful read; when read() throws, the warnings are lost and the
        // error alone is reported.
        model.warnings_ = std::move(reader.warnings);
        error.clear();
        return model;
    } catch (const LoadError& e) {
        error = e.cause;
    } catch (const std::bad_alloc&) {
        // bad_alloc derives from std::exception, so its clause has to come before the general one
        // to give this text.
        error = "out of memory";
    } catch (const std::exception& e) {
        error = std::string("unreadable (") + e.what() + ")";
    }
    return std::nullopt;
}

namespace {

// Why the path cannot be read as a model file, before anything opens it: opening a pipe or a
// device could wait for ever, and a folder has no bytes to read.
std::optional<std::string> whyNotAModelFile(const std::string& path)
{
    // The type is tested for not_found before ec, so a missing file gets the plain answer whatever
    // ec holds. Links are followed, so a link to a regular file is accepted.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return "file not found";
    if (ec)
        return "cannot be looked at (" + ec.message() + ")";
    if (status.type() == std::filesystem::file_type::directory)
        return "is a folder, not a model file";
    if (status.type() != std::filesystem::file_type::regular)
        return "is not a regular file (a pipe, a device or a socket), so it is not read";
    return std::nullopt;
}

} // namespace

// Screens the path, reads the whole file into memory within the size limit and passes it to
// fromMemory. Each failure on the way sets the error and returns nothing.
std::optional<Model> Model::fromFile(const std::string& path, std::string& error)
{
    if (std::optional<std::string> why = whyNotAModelFile(path)) {
        error = std::move(*why);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
#if defined(__unix__) || defined(__APPLE__)
    // Opened without blocking and looked at again once open, so that a file swapped for a pipe
    // after the look above still cannot hold the start up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot be opened (") + std::strerror(errno) + ")";
        return std::nullopt;
    }
    // Closes the descriptor on each way out from here on, including an exception from the
    // allocation below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the open descriptor instead of the path, so the answer is about the very file
    // that will be read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "is not a regular file (a pipe, a device or a socket), so it is not read";
        return std::nullopt;
    }
    // Tested before the buffer is sized, so an oversized file costs no memory.
    if (std::uint64_t(info.st_size) > ModelLimits::MaxFileBytes) {
        error = "file too large (" + std::to_string(info.st_size) + " bytes; at most " + str(ModelLimits::MaxFileBytes) + ")";
        return std::nullopt;
    }
    bytes.resize(std::size_t(info.st_size));
    std::size_t done = 0;
    // A read may deliver less than asked for, so it goes on from where it stopped. A signal in
    // between means trying again, and an end of file before the expected size is an error. Bytes
    // added to the file meanwhile are not read.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? std::string("cannot be read (") + std::strerror(errno) + ")" : "became shorter while read";
            return std::nullopt;
        }
        done += std::size_t(n);
    }
#else
    // Opened at its end, so that the position is the size; seekg(0) goes back to the start before
    // the bytes are read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot be opened";
        return std::nullopt;
    }
    const std::streamoff size = in.tellg();
    // tellg gives -1 when it fails, which must not reach the conversion to an unsigned size below.
    if (size < 0) {
        error = "cannot be read";
        return std::nullopt;
    }
    if (std::uint64_t(size) > ModelLimits::MaxFileBytes) {
        error = "file too large (" + std::to_string(size) + " bytes; at most " + str(ModelLimits::MaxFileBytes) + ")";
        return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = "cannot be read";
        return std::nullopt;
    }
#endif
    // The model holds its own copies of vertices, keys and pixels, so the buffer may go when this
    // returns.
    return fromMemory(bytes, error);
}

} // namespace lumvex
