// Fuzz target: rescue maps from arbitrary text. An accepted map must be
// well formed (contiguous from 0, no empty blocks, no equal neighbours) and
// read back the same from the text it writes.
#include "disk/rescue_map.h"

#include <cstdint>
#include <string>

namespace {

bool wellFormed(const rescue::RescueMap& map) {
    std::uint64_t at = 0;
    const auto& blocks = map.blocks();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].pos != at || blocks[i].size == 0) return false;
        if (i > 0 && blocks[i].status == blocks[i - 1].status) return false;
        at += blocks[i].size;
    }
    return at == map.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto map = rescue::RescueMap::parse(text, &error);
    if (!map) return 0;
    if (!wellFormed(*map)) __builtin_trap();
    const auto again = rescue::RescueMap::parse(map->toText("fuzz"), &error);
    if (!again || again->blocks().size() != map->blocks().size() || again->currentPos != map->currentPos ||
        again->currentStatus != map->currentStatus || again->currentPass != map->currentPass)
        __builtin_trap();
    for (std::size_t i = 0; i < map->blocks().size(); ++i)
        if (again->blocks()[i].pos != map->blocks()[i].pos || again->blocks()[i].size != map->blocks()[i].size ||
            again->blocks()[i].status != map->blocks()[i].status)
            __builtin_trap();
    return 0;
}
