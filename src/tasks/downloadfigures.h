#pragma once

#include <QtGlobal>

class TaskSpecification;

/// The download figures of a task as TaskSpecification::getDownloadProgress
/// reports them: bytes received and expected, bytes received since the
/// previous sample, and whether a transfer is under way.
struct DownloadFigures {
    quint64 done = 0;
    quint64 total = 0;
    quint64 speed = 0;
    bool downloading = false;

    /// One sample of `task`, summed from zero. Sampling is not passive: it
    /// restarts the task's speed count and advances its transfers' stall
    /// clocks, so every caller samples a task at its own pace.
    static DownloadFigures sample(TaskSpecification &task);

    /// Adds `other` to these figures: its bytes only where it knows a total
    /// (a size-less transfer would make the ratio meaningless), its speed
    /// always; downloading while either is.
    void add(const DownloadFigures &other);
};
