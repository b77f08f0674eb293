/*
 * Ties an image to its rescue map. splitMapEntry takes a drive entry apart, mapFileOf settles
 * which map file belongs to it, and MappedImage checks each non-empty read against the loaded map
 * before passing it to the image.
 */
#include "disk/mapped_image.h"

#ifdef _WIN32
#include "disk/win32_text.h"
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace platform {

MappedImage::MappedImage(std::unique_ptr<SectorSource> image, rescue::RescueMap map)
    : image_(std::move(image)), map_(std::move(map)) {}

bool MappedImage::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (count > 0) {
        // Equal neighbours are merged in the map, so a wholly rescued range
        // lies inside one finished block.
        const auto done = map_.nextWith(rescue::Status::Finished, offset);
        // A block that begins elsewhere leaves the first byte unrescued, and a shorter one leaves
        // the tail: 4096 finished bytes do not serve a read of 8192.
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
    // A named map is returned without checking that it exists, so it never falls back to the one
    // beside the image.
    if (entry.mapNamed) return entry.map;
    if (entry.image.empty()) return std::string();
    std::string image = entry.image;
    takeSectorSizeSuffix(image);
    const std::string beside = image + ".map";
#ifdef _WIN32
    const bool exists = ::GetFileAttributesW(win32::wide(beside).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat st {};
    const bool exists = ::stat(beside.c_str(), &st) == 0;
#endif
    return exists ? beside : std::string();
}

}  // namespace platform
