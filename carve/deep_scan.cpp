#include "carve/deep_scan.h"

// deepScan itself is in deep_scan_engine.cpp, beside the sweep it runs with
// every format.

QString CarvedFile::name() const {
    return QStringLiteral("%1_%2.%3").arg(extension).arg(offset()).arg(extension);
}
