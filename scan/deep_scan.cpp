#include "scan/deep_scan.h"

// The sweep itself comes next; until then it finds nothing.
DeepScanOutcome deepScan(SectorReader&, TaskContext&, const DeepScanArea&, const DeepScanOptions&,
                         QVector<CarvedFile>&) {
    return DeepScanOutcome();
}

QString CarvedFile::name() const {
    return QStringLiteral("%1_%2.%3").arg(extension).arg(offset()).arg(extension);
}
