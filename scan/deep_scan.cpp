/*
 * Runs the sweep with the full list of formats, and names a find by extension and offset, as in
 * "jpg_1048576.jpg".
 */
#include "scan/deep_scan.h"

#include "scan/deep_scan_engine.h"

DeepScanOutcome deepScan(SectorReader& reader, TaskContext& task, const DeepScanArea& area,
                         const DeepScanOptions& options, QVector<CarvedFile>& found) {
    return deepscan::deepScanWith(reader, task, area, options, formats::allFormats(), found);
}

QString CarvedFile::name() const {
    return QStringLiteral("%1_%2.%3").arg(extension).arg(offset()).arg(extension);
}
