#include "jobs/worker_admission.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

// Threads that start the others. On stacks reserved in one block threads start side by side
// (eight start ten thousand in about half the time four take); where the system makes each
// stack itself they start one at a time whatever the number of starters.
constexpr int32_t kStarters = 8;

struct Crew;

// One worker thread: first the scale of its own place, then whatever waits. A starter first
// starts the threads of other places. Every thread then waits at the crew's gate until all have
// started (or no more could be): scales already at work would otherwise take the cores from the
// threads still starting, and the last of ten thousand would begin seconds late.
struct Runner {
    Crew* crew = nullptr;
    int32_t place = 0;
    bool starter = false;
    platform::Thread* thread = nullptr; // set by whoever started it
};

struct Crew {
    int32_t count = 0;
    int32_t places = 0;
    ServeScale serve = nullptr;
    void* context = nullptr;
    size_t stackBytes = 0;
    ThreadStarter start = nullptr;
    platform::ThreadStacks* stacks = nullptr; // the places' stacks, when reserved in one block
    int64_t startCounter = 0;
    std::unique_ptr<Runner[]> runners;          // one per place
    std::unique_ptr<std::atomic<bool>[]> taken; // one per scale: its worker has begun
    std::atomic<int32_t> nextPlace{0};          // the next place whose thread is to start
    // Once a thread could not be started: the places whose start failed (each starter and the
    // job's thread stop at their first failure), and those never tried, [nextOrphan, places).
    std::atomic<bool> startFailed{false};
    std::atomic<int32_t> failedPlaces[kStarters + 1];
    std::atomic<int32_t> failedCount{0};
    std::atomic<int32_t> nextOrphan{0};
    std::atomic<int32_t> nextQueued{0}; // the next scale beyond the places
    std::atomic<int32_t> threads{0};
    std::atomic<int32_t> waited{0};
    std::atomic<int64_t> longestWait{0};
    std::atomic<int32_t> ready{0};      // threads that are done starting others
    std::atomic<int64_t> gateOpened{0}; // the counter when the gate opened
    platform::Gate gate;
};

void OpenGate(Crew& crew) {
    int64_t closed = 0;
    if (crew.gateOpened.compare_exchange_strong(closed, platform::PerformanceCounter()))
        crew.gate.Open();
}

void AtomicMax(std::atomic<int64_t>& value, int64_t candidate) {
    int64_t seen = value.load();
    while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
    }
}

bool Take(Crew& crew, int32_t scale) {
    bool expected = false;
    return crew.taken[scale].compare_exchange_strong(expected, true);
}

void Serve(Crew& crew, int32_t scale, bool waited) {
    if (waited) {
        crew.waited.fetch_add(1);
        AtomicMax(crew.longestWait, platform::PerformanceCounter() - crew.startCounter);
    }
    crew.serve(crew.context, scale);
}

// A thread ready to serve: when it is the last, every scale has its worker or its place.
void MarkReady(Crew& crew) {
    if (crew.ready.fetch_add(1) + 1 >= crew.places) OpenGate(crew);
}

unsigned long RunnerThread(void* argument);

// Starts the thread of one more place and returns the place; -1 once there is none left or no
// thread would start. A place whose thread could not be started keeps its scale waiting for
// another worker, and from then on nobody starts threads.
int32_t StartNext(Crew& crew, bool starter) {
    int32_t place = crew.nextPlace.fetch_add(1);
    if (place >= crew.places) return -1;
    Runner& runner = crew.runners[place];
    runner.crew = &crew;
    runner.place = place;
    runner.starter = starter;
    runner.thread = crew.stacks
                        ? platform::StartThreadOnStack(crew.stacks, place, RunnerThread, &runner)
                        : crew.start(RunnerThread, &runner, crew.stackBytes);
    if (runner.thread) {
        crew.threads.fetch_add(1);
        return place;
    }
    int32_t slot = crew.failedCount.fetch_add(1);
    if (slot <= kStarters) crew.failedPlaces[slot].store(place);
    int32_t neverTried = crew.nextPlace.exchange(crew.places);
    if (neverTried < crew.places) crew.nextOrphan.store(neverTried);
    crew.startFailed.store(true);
    OpenGate(crew);
    return -1;
}

void RunRunner(Runner& runner) {
    Crew& crew = *runner.crew;
    if (runner.starter)
        while (StartNext(crew, false) >= 0) {
        }
    MarkReady(crew);
    crew.gate.Wait();
    if (Take(crew, runner.place)) Serve(crew, runner.place, false);
    for (;;) {
        if (crew.startFailed.load()) {
            int32_t failures = crew.failedCount.load();
            for (int32_t i = 0; i < failures && i <= kStarters; ++i) {
                int32_t place = crew.failedPlaces[i].load();
                if (place >= 0 && Take(crew, place)) Serve(crew, place, true);
            }
            int32_t place = crew.nextOrphan.fetch_add(1);
            if (place < crew.places) {
                if (Take(crew, place)) Serve(crew, place, true);
                continue;
            }
        }
        int32_t scale = crew.nextQueued.fetch_add(1);
        if (scale >= crew.count) break;
        if (Take(crew, scale)) Serve(crew, scale, true);
    }
}

unsigned long RunnerThread(void* argument) {
    RunRunner(*static_cast<Runner*>(argument));
    return 0;
}

double Seconds(int64_t ticks) {
    int64_t frequency = platform::PerformanceFrequency();
    return frequency > 0 && ticks > 0 ? double(ticks) / double(frequency) : 0.0;
}

} // namespace

int32_t WorkerPlaces(int32_t scaleCount, int32_t maxWorkers, int64_t descriptorRoom,
                     int64_t descriptorsPerWorker) {
    if (scaleCount < 1) return 0;
    int64_t places = scaleCount;
    if (maxWorkers > 0 && maxWorkers < places) places = maxWorkers;
    if (descriptorRoom >= 0) {
        int64_t each = descriptorsPerWorker > 0 ? descriptorsPerWorker : 1;
        int64_t held = (descriptorRoom - kReservedDescriptors) / each;
        if (held < places) places = held;
    }
    return places < 1 ? 1 : static_cast<int32_t>(places);
}

WorkerFigures ServeScales(int32_t count, int32_t places, ServeScale serve, void* context,
                          size_t stackBytes, ThreadStarter start) {
    WorkerFigures figures;
    if (count < 1) return figures;
    if (places < 1) places = 1;
    if (places > count) places = count;
    Crew crew;
    crew.count = count;
    crew.places = places;
    crew.serve = serve;
    crew.context = context;
    crew.stackBytes = stackBytes;
    crew.start = start ? start : platform::StartThread;
    crew.startCounter = platform::PerformanceCounter();
    crew.nextQueued.store(places);
    crew.nextOrphan.store(places);
    for (std::atomic<int32_t>& place : crew.failedPlaces)
        place.store(-1);
    crew.runners.reset(new (std::nothrow) Runner[places]);
    crew.taken.reset(new (std::nothrow) std::atomic<bool>[count]());
    figures.places = places;
    if (!crew.runners || !crew.taken) {
        // Not even the bookkeeping fits: the scales are served one after another, here.
        figures.places = 1;
        for (int32_t i = 0; i < count; ++i)
            serve(context, i);
        figures.waited = count - 1;
        return figures;
    }
    if (!start) crew.stacks = platform::ReserveThreadStacks(places, stackBytes);
    int32_t starters[kStarters];
    int32_t startersStarted = 0;
    for (; startersStarted < kStarters; ++startersStarted) {
        int32_t place = StartNext(crew, true);
        if (place < 0) break;
        starters[startersStarted] = place;
    }
    // Starters end only after their starts, so once they are joined every thread is known.
    for (int32_t i = 0; i < startersStarted; ++i) {
        platform::JoinThread(crew.runners[starters[i]].thread);
        crew.runners[starters[i]].thread = nullptr;
    }
    for (int32_t place = 0; place < places; ++place)
        platform::JoinThread(crew.runners[place].thread);
    platform::ReleaseThreadStacks(crew.stacks);
    crew.stacks = nullptr;
    // Scales that no worker took (threads ran out before they were started, or none started at
    // all) are served here, one after another.
    for (int32_t scale = 0; scale < count; ++scale)
        if (Take(crew, scale)) Serve(crew, scale, crew.threads.load() > 0 || scale > 0);
    figures.threads = crew.threads.load();
    figures.waited = crew.waited.load();
    figures.longestWaitSeconds = Seconds(crew.longestWait.load());
    figures.startSeconds = Seconds(crew.gateOpened.load() - crew.startCounter);
    return figures;
}
