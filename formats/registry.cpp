/*
 * Gathers the formats' descriptors into one constant list that callers share by reference.
 */
#include "formats/formats.h"

namespace formats {

const std::vector<Format>& allFormats() {
    // Built once, on the first call, even with concurrent callers; it holds copies of the
    // descriptors.
    static const std::vector<Format> all = {
        jpegFormat(), pngFormat(),  gifFormat(),      bmpFormat(),      tiffFormat(),
        pdfFormat(),  zipFormat(),  ole2Format(),     rarFormat(),      sevenZipFormat(),
        isoMediaFormat(), riffFormat(), mp3Format(), sqliteFormat(),
        gzipFormat(), tarFormat(), oggFormat(), flacFormat(),
    };
    return all;
}

}  // namespace formats
