#include "disk/mapped_image.h"

#include <sys/stat.h>

namespace platform {

MappedImage::MappedImage(std::unique_ptr<SectorSource> image, rescue::RescueMap map)
    : image_(std::move(image)), map_(std::move(map)) {}

bool MappedImage::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (count > 0) {
        // Equal neighbours are merged in the map, so a wholly rescued range
        // lies inside one finished block.
        const auto done = map_.nextWith(rescue::Status::Finished, offset);
        if (!done || done->pos != offset || done->size < count) return false;
    }
    return image_->readAt(offset, buffer, count);
}

MapEntry splitMapEntry(const std::string& entry) {
    static const std::string marker = "?map=";
    const std::size_t at = entry.find(marker);
    if (at == std::string::npos) return {entry, std::string(), false};
    return {entry.substr(0, at), entry.substr(at + marker.size()), true};
}

std::string mapFileOf(const MapEntry& entry) {
    if (entry.mapNamed) return entry.map;
    if (entry.image.empty()) return std::string();
    std::string image = entry.image;
    takeSectorSizeSuffix(image);
    const std::string beside = image + ".map";
    struct stat st {};
    return ::stat(beside.c_str(), &st) == 0 ? beside : std::string();
}

}  // namespace platform
