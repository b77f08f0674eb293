#pragma once
// Lets the event loop run from inside a long loop, but not on every turn.
//
// The record passes go through hundreds of thousands of records; letting the
// loop run after each one costs more than the work itself, while a window
// only needs a turn every few milliseconds to repaint and to take a click.

#include "core/user_seam.h"

#include <QElapsedTimer>

class EventPump {
public:
    explicit EventPump(UserSeam& ui, qint64 intervalMs = 5) : ui_(ui), intervalMs_(intervalMs) {}

    // Runs the event loop when the interval has passed since the last turn
    // (and on the first call). Returns true when it ran.
    bool maybeRun() {
        if (timer_.isValid() && timer_.elapsed() < intervalMs_) return false;
        ui_.processEvents();
        timer_.start();
        return true;
    }

private:
    UserSeam& ui_;
    qint64 intervalMs_;
    QElapsedTimer timer_;
};
