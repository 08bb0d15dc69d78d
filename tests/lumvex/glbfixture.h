// Hand-made glTF binaries for the loader and actor tests: a JSON document plus a binary chunk,
// put together byte by byte so that a test can also break them on purpose.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace glbfixture {

using json = nlohmann::json;

inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        out.push_back(std::uint8_t(v >> s));
}

// Header, JSON chunk (padded with blanks) and, when `bin` is not empty, a BIN chunk.
inline std::vector<std::uint8_t> glb(const std::string& jsonText, std::vector<std::uint8_t> bin)
{
    std::string text = jsonText;
    while (text.size() % 4)
        text.push_back(' ');
    while (bin.size() % 4)
        bin.push_back(0);
    std::vector<std::uint8_t> out;
    put32(out, 0x46546C67);
    put32(out, 2);
    put32(out, std::uint32_t(12 + 8 + text.size() + (bin.empty() ? 0 : 8 + bin.size())));
    put32(out, std::uint32_t(text.size()));
    put32(out, 0x4E4F534A);
    out.insert(out.end(), text.begin(), text.end());
    if (!bin.empty()) {
        put32(out, std::uint32_t(bin.size()));
        put32(out, 0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

// Builds a document and its binary chunk, one buffer view per accessor.
class Builder {
public:
    json doc = {{"asset", {{"version", "2.0"}}}};
    std::vector<std::uint8_t> bin;

    std::size_t addView(const void* data, std::size_t size)
    {
        while (bin.size() % 4)
            bin.push_back(0);
        doc["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}});
        const auto* p = static_cast<const std::uint8_t*>(data);
        bin.insert(bin.end(), p, p + size);
        return doc["bufferViews"].size() - 1;
    }

    template <typename T>
    std::size_t addAccessor(const std::vector<T>& values, int componentType, const char* type, std::size_t components,
                            bool normalized = false)
    {
        const std::size_t view = addView(values.data(), values.size() * sizeof(T));
        json a = {{"bufferView", view}, {"componentType", componentType}, {"count", values.size() / components}, {"type", type}};
        if (normalized)
            a["normalized"] = true;
        doc["accessors"].push_back(a);
        return doc["accessors"].size() - 1;
    }

    std::size_t floats(const std::vector<float>& v, const char* type, std::size_t components)
    {
        return addAccessor(v, 5126, type, components);
    }

    std::vector<std::uint8_t> build()
    {
        json d = doc;
        if (!d.contains("buffers"))
            d["buffers"] = json::array({{{"byteLength", bin.size()}}});
        return glb(d.dump(), bin);
    }
};

// One triangle at y from `lowest` to lowest + 10, red, on one node moved by `translation`.
inline Builder triangle(float lowest = 0, std::vector<float> translation = {0, 0, 0})
{
    Builder b;
    const std::size_t pos = b.floats({0, lowest, 0, 10, lowest, 0, 0, lowest + 10, 0}, "VEC3", 3);
    const std::size_t idx = b.addAccessor(std::vector<std::uint16_t>{0, 1, 2}, 5123, "SCALAR", 1);
    b.doc["materials"] = json::array({{{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}}});
    b.doc["meshes"] = json::array({{{"primitives", json::array({{{"attributes", {{"POSITION", pos}}}, {"indices", idx}, {"material", 0}}})}}});
    b.doc["nodes"] = json::array({{{"mesh", 0}, {"translation", translation}}});
    b.doc["scenes"] = json::array({{{"nodes", {0}}}});
    b.doc["scene"] = 0;
    return b;
}

} // namespace glbfixture
