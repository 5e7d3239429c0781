#pragma once

#include "updatefilelists.h"

class QObject;
class TaskSpecification;

/// Makes the task that fetches a whole file into the session directory
/// (session directory + "/" + item.name), its SHA-512 checked against
/// item.hash as every download is. The installation asks for one when a
/// patch fails; the network lives above it, so the pipeline hands a source
/// down.
class WholeFileSource {
public:
    WholeFileSource() = default;
    virtual ~WholeFileSource() = default;
    WholeFileSource(const WholeFileSource &) = delete;
    WholeFileSource &operator=(const WholeFileSource &) = delete;
    WholeFileSource(WholeFileSource &&) = delete;
    WholeFileSource &operator=(WholeFileSource &&) = delete;

    /// A new task, not started, with `parent` as its Qt parent; it ends
    /// Finished only with the checked file in place.
    virtual TaskSpecification *makeFetchTask(const DownloadItem &item, QObject *parent,
                                             double weight) const = 0;
};
