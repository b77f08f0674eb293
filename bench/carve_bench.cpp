// The deep scan alone, for bench/carve-bench.sh: sweeps sectors
// [FIRST, END) of IMAGE with candidates every STEP sectors, writes each file
// found into DEST (by its name) and prints "name<TAB>bytes" for each, then
// the outcome on standard error.
//
//   quorvane-carve-bench IMAGE FIRST END STEP DEST

#include "core/headless_seam.h"
#include "carve/deep_scan.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: quorvane-carve-bench IMAGE FIRST END STEP DEST\n");
        return 64;
    }
    SectorReader reader;
    reader.setDriveHandle(platform::openPath(argv[1]));
    if (!reader.isOpen()) {
        std::fprintf(stderr, "quorvane-carve-bench: cannot open %s\n", argv[1]);
        return 1;
    }
    DeepScanArea area;
    area.firstSector = std::atoll(argv[2]);
    area.endSector = std::atoll(argv[3]);
    area.stepSectors = std::atoll(argv[4]);
    const QString dest = QString::fromLocal8Bit(argv[5]);
    QDir().mkpath(dest);
    HeadlessSeam seam;
    TaskContext task(seam);
    QVector<CarvedFile> found;
    const DeepScanOutcome outcome = deepScan(reader, task, area, DeepScanOptions(), found);
    std::vector<std::uint8_t> buffer;
    for (const CarvedFile& f : found) {
        QFile out(dest + QLatin1Char('/') + f.name());
        if (!out.open(QIODevice::WriteOnly)) return 1;
        for (const CarvedPiece& p : f.pieces) {
            buffer.resize(p.bytes);
            reader.readUncached(p.offset, buffer.data(), buffer.size());
            out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<qint64>(buffer.size()));
        }
        std::printf("%s\t%llu\n", qPrintable(f.name()), static_cast<unsigned long long>(f.size));
    }
    std::fprintf(stderr, "found %d, fragmented %d, unreadable sectors %llu%s\n", outcome.found, outcome.fragmented,
                 static_cast<unsigned long long>(outcome.unreadableSectors), outcome.stopped ? ", stopped" : "");
    return 0;
}
