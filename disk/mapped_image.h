#pragma once
// A disk image together with the rescue map of the copy it holds.
//
// An image made from a failing drive holds zeros (or old bytes) wherever
// the rescue did not get the data; only the map tells which bytes are real.
// Read through this source, the image behaves like the drive it came from:
// a read fails unless every byte of it is marked finished ('+') in the map,
// so the scans see the same unreadable sectors the drive had instead of
// taking filler for data. Bytes past the map's end count as not rescued.
//
// A drive entry names its map as "IMAGE?map=FILE"; without that suffix
// IMAGE.map beside the image is used when it exists. An image whose own
// name holds "?map=" cannot be opened by that name.

#include "disk/platform.h"
#include "disk/rescue_map.h"

#include <memory>
#include <string>

namespace platform {

class MappedImage : public SectorSource {
public:
    MappedImage(std::unique_ptr<SectorSource> image, rescue::RescueMap map);
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint64_t sizeBytes() const override { return image_->sizeBytes(); }
    std::string path() const override { return image_->path(); }
    std::uint32_t reportedSectorSize() const override { return image_->reportedSectorSize(); }
    std::uint32_t chosenSectorSize() const override { return image_->chosenSectorSize(); }
    const rescue::RescueMap& map() const { return map_; }

private:
    std::unique_ptr<SectorSource> image_;
    rescue::RescueMap map_;
};

// A drive entry taken apart: "IMAGE?map=FILE" gives {IMAGE, FILE, true};
// anything else {entry, "", false}.
struct MapEntry {
    std::string image;
    std::string map;
    bool mapNamed = false;
};
MapEntry splitMapEntry(const std::string& entry);

// The map file that goes with an entry: the one it names, else IMAGE.map
// when that file exists; empty when the image has none.
std::string mapFileOf(const MapEntry& entry);

}  // namespace platform
