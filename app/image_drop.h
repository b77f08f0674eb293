#pragma once
// Image files dropped on the disk list: the list's viewport passes drags of
// local files to this filter, which hands the dropped paths on.

#include <QObject>
#include <QStringList>
#include <functional>

class QMimeData;

class ImageDrop : public QObject {
public:
    ImageDrop(QObject* parent, std::function<void(const QStringList&)> dropped);

    // The local files a drag carries; empty when it carries none.
    static QStringList localFiles(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QStringList&)> dropped_;
};
