// Feeds arbitrary bytes to the model loader, then poses and measures whatever it accepts.
// Build with the fuzz preset (clang, ASan, UBSan).
#include <lumvex/world/model.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const std::optional<lumvex::Model> model = lumvex::Model::fromMemory(std::span<const std::uint8_t>(data, size), error);
    if (!model) {
        if (error.empty())
            __builtin_trap(); // a refusal always names its cause
        return 0;
    }
    std::vector<lumvex::Mat4> world;
    for (float t : {0.0f, 0.37f, 1.0e6f})
        model->nodeTransforms(model->walkAnimation(), t, world);
    model->restBounds();
    for (const lumvex::TriangleMesh& mesh : model->meshes())
        for (std::uint32_t index : mesh.indices)
            if (index >= mesh.vertices.size())
                __builtin_trap();
    return 0;
}
