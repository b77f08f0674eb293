/*
 * Watches another object's drag and drop events and claims those that carry local files. Moves are
 * answered with a copy action so that the drop is allowed; the drop itself passes the paths to the
 * callback.
 */
#include "app/image_drop.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

ImageDrop::ImageDrop(QObject* parent, std::function<void(const QStringList&)> dropped)
    : QObject(parent), dropped_(std::move(dropped)) {}

QStringList ImageDrop::localFiles(const QMimeData* data) {
    QStringList files;
    if (!data || !data->hasUrls()) return files;
    // A mixed drag keeps its files and loses the rest: two files and a web link give two paths.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

bool ImageDrop::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both events.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (localFiles(drag->mimeData()).isEmpty()) return QObject::eventFilter(watched, event);
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = localFiles(drop->mimeData());
        if (files.isEmpty()) return QObject::eventFilter(watched, event);
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        dropped_(files);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
