#pragma once
// One entry per format; each is defined in the file named after it.

#include "formats/format.h"

namespace formats {

const Format& jpegFormat();
const Format& pngFormat();
const Format& gifFormat();
const Format& bmpFormat();
const Format& tiffFormat();  // TIFF and the camera raws built on it (CR2, NEF, ARW, DNG)
const Format& pdfFormat();
const Format& zipFormat();   // ZIP and what is built on it (docx, xlsx, pptx, odt, epub, jar)
const Format& ole2Format();  // compound files (doc, xls, ppt, msg)
const Format& rarFormat();
const Format& sevenZipFormat();
const Format& isoMediaFormat();  // ISO base media (mp4, mov, m4a, heic)
const Format& riffFormat();      // wav, avi, webp
const Format& mp3Format();
const Format& sqliteFormat();
const Format& gzipFormat();  // gzip, and tar.gz by what it inflates to
const Format& tarFormat();   // ustar and GNU tar
const Format& oggFormat();   // ogg, opus, oga
const Format& flacFormat();

}  // namespace formats
