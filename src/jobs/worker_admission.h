// How a job's scales get their workers: how many may be served at once (the host's option and
// what the process can hold), and the worker threads that serve them. A scale never fails for
// the host's limits: a scale without a place waits, and starts as soon as another scale's
// worker has ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/job_report.h"
#include "platform/platform.h"

// Descriptors left to the host and to the job's own files (results file, reports).
constexpr int64_t kReservedDescriptors = 64;

// How many of `scaleCount` scales are served at once: all of them, unless the host's
// `maxWorkers` (0: no limit of the host's) or the descriptors the process may still open
// (`descriptorRoom`, -1: no limit) at `descriptorsPerWorker` each allow fewer; never fewer
// than 1 while there is a scale.
int32_t WorkerPlaces(int32_t scaleCount, int32_t maxWorkers, int64_t descriptorRoom,
                     int64_t descriptorsPerWorker);

// Serves one scale; false when the job let the worker go during the scale (WorkerLetGoPolicy):
// its thread then returns at once and touches nothing of the job.
using ServeScale = bool (*)(void* context, int32_t scaleIndex);
using ThreadStarter = platform::Thread* (*)(platform::ThreadRoutine routine, void* argument,
                                            size_t stackBytes);

// How a job goes on without workers that a cancel left waiting inside a call of the
// communication library: while it waits for the workers, the calling thread asks `due` every
// kLetGoPollMilliseconds, and once it says so offers `letGo` every scale being served; a worker
// let go (true) is not waited for. Its thread comes back on its own when its call returns,
// reads nothing but what it holds itself, and is joined by a later ServeScales where the
// system needs it; the module of this code then stays loaded for the rest of the process.
struct WorkerLetGoPolicy {
    bool (*due)(void* context) = nullptr;
    bool (*letGo)(void* context, int32_t scaleIndex) = nullptr;
    void* context = nullptr;
};
constexpr unsigned kLetGoPollMilliseconds = 20;

// Calls serve(context, i) once for every scale i of [0, count), each wholly on one thread, with
// at most `places` running at once, and returns when all have returned. Scale i < places starts
// on a thread of its own; a few starter threads start the others, and none serves a scale
// before all have started, so that a job of many scales has them all soon. The rest wait in
// index order for a worker that has ended. A thread that cannot be started fails no scale: its
// scale waits too, and what no worker took (none started at all) the calling thread serves
// itself, one scale after another. `start` is the platform's unless a test says; the
// platform's threads run on stacks reserved for all places at once where the system has them.
// With a `letGo` policy, returns without the workers it let go (see above).
WorkerFigures ServeScales(int32_t count, int32_t places, ServeScale serve, void* context,
                          size_t stackBytes, ThreadStarter start = nullptr,
                          const WorkerLetGoPolicy* letGo = nullptr);

// Joins the let-go workers of earlier jobs whose threads have ended, and gives back their
// stacks; the number of let-go threads still running afterwards.
int32_t ReapLetGoWorkers();
