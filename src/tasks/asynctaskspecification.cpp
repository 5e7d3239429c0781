/*
 * Runs a task's blocking work on the global thread pool and brings its result back to the task's
 * thread. execute() gets a fresh worker from the subclass, marks the task Running, wires the
 * worker's signals through queued connections, wraps the worker in an ASyncRun and hands that to
 * the pool. The result returns as a queued runResult to onRunResult(). runDone() ignores it unless
 * the task is still Running, so a result that arrives after reset() changes nothing.
 */
#include "asynctaskspecification.h"

#include <QThreadPool>

#include "poolhandoff.h"

ASyncFunc::ASyncFunc() : QObject(nullptr) {}

ASyncRun::ASyncRun(ASyncFunc *func) : m_Func(func) {}

ASyncRun::~ASyncRun() {
    delete m_Func;
}

void ASyncRun::run() {
    // Pairs with poolHandOff(run) in execute(), which uses the same pointer as key, so the
    // worker's construction and connections count as written before this job runs.
    poolTakeOver(this);
    if (m_Func == nullptr) {
        return;
    }
    const bool res = m_Func->run();
    // Emitted on the pool thread; the queued connection delivers it after the worker's earlier
    // message and progress signals.
    emit m_Func->runResult(res);
}

ASyncTaskSpecification::ASyncTaskSpecification(QObject *parent, double weight)
    : TaskSpecification(parent, weight) {}

void ASyncTaskSpecification::execute() {
    ASyncFunc *func = createFunc();
    markRunning();
    if (func == nullptr) {
        // Without a worker no result would ever arrive and the task tree
        // would wait forever.
        emit message(QStringLiteral("Internal error: no worker for this task"));
        taskFailed();
        return;
    }
    connectFunc(func);
    auto *run = new ASyncRun(func);
    poolHandOff(run);
    QThreadPool::globalInstance()->start(run, 0);
}

void ASyncTaskSpecification::connectFunc(ASyncFunc *func) {
    connect(func, &ASyncFunc::runResult, this, &ASyncTaskSpecification::onRunResult,
            Qt::QueuedConnection);
    connect(func, &ASyncFunc::message, this, &TaskSpecification::message, Qt::QueuedConnection);
    connect(func, &ASyncFunc::error, this, &TaskSpecification::error, Qt::QueuedConnection);
    connect(func, &ASyncFunc::progress, this, &ASyncTaskSpecification::onProgress,
            Qt::QueuedConnection);
}

void ASyncTaskSpecification::reset() {
    QThreadPool::globalInstance()->waitForDone();
    TaskSpecification::reset();
}

void ASyncTaskSpecification::runDone(bool res) {
    if (m_State != Running) {
        return;
    }
    if (res) {
        taskFinished();
    } else {
        taskFailed();
    }
}

void ASyncTaskSpecification::onRunResult(bool res) {
    runDone(res);
}

void ASyncTaskSpecification::onProgress(double progress) {
    setProgress(progress);
}
