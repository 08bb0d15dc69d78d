#include "StateMessage.h"

std::string BuildStateMessage(std::string_view, std::int32_t, float, float, float, std::int32_t)
{
    return {};
}

std::optional<StateMessage> CutStateMessage(std::string_view)
{
    return std::nullopt;
}
