/*
 * Samples a task's download figures into a zeroed record and sums records, counting bytes only
 * from transfers that report a total.
 */
#include "downloadfigures.h"

#include "taskspecification.h"

DownloadFigures DownloadFigures::sample(TaskSpecification &task) {
    DownloadFigures figures;
    task.getDownloadProgress(figures.done, figures.total, figures.speed, figures.downloading);
    return figures;
}

void DownloadFigures::add(const DownloadFigures &other) {
    speed += other.speed;
    if (other.total != 0) {
        done += other.done;
        total += other.total;
    }
    downloading = downloading || other.downloading;
}
