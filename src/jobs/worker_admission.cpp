#include "jobs/worker_admission.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

struct Crew;

// One worker thread: first the scale of its own number, then whatever waits. It starts up to
// two more threads, so that the threads of a large job start in a tree, and then waits at the
// crew's gate until every thread has started (or no more could be): scales already at work
// would otherwise take the cores from the threads still starting, and the last of ten thousand
// would begin seconds late.
struct Runner {
    Crew* crew = nullptr;
    int32_t number = 0;
    platform::Thread* children[2] = {nullptr, nullptr};
    int32_t unstartedChild = -1; // the number of a child that could not be started
};

struct Crew {
    int32_t count = 0;
    int32_t places = 0;
    ServeScale serve = nullptr;
    void* context = nullptr;
    size_t stackBytes = 0;
    ThreadStarter start = nullptr;
    int64_t startCounter = 0;
    std::unique_ptr<Runner[]> runners;          // one per place
    std::unique_ptr<std::atomic<bool>[]> taken; // one per scale: its worker has begun
    std::atomic<int32_t> nextRunner{1};         // the next place whose thread is to start
    // Places whose threads were never started, once a start failed: [nextOrphan, places).
    std::atomic<int32_t> nextOrphan{0};
    std::atomic<int32_t> nextQueued{0}; // the next scale beyond the places
    std::atomic<int32_t> threads{0};
    std::atomic<int32_t> waited{0};
    std::atomic<int64_t> longestWait{0};
    std::atomic<int32_t> ready{0};      // runners that have started their children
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

unsigned long RunnerThread(void* argument);

void StartChildren(Runner& runner) {
    Crew& crew = *runner.crew;
    for (platform::Thread*& child : runner.children) {
        int32_t place = crew.nextRunner.fetch_add(1);
        if (place >= crew.places) return;
        Runner& next = crew.runners[place];
        next.crew = &crew;
        next.number = place;
        child = crew.start(RunnerThread, &next, crew.stackBytes);
        if (child) {
            crew.threads.fetch_add(1);
            continue;
        }
        // No more threads for now. This runner serves the child's scale; the places not yet
        // handed out go to whichever runner is free, and no one starts threads any more.
        runner.unstartedChild = place;
        int32_t firstUnstarted = crew.nextRunner.exchange(crew.places);
        if (firstUnstarted < crew.places) crew.nextOrphan.store(firstUnstarted);
        OpenGate(crew);
        return;
    }
}

void RunRunner(Runner& runner) {
    Crew& crew = *runner.crew;
    StartChildren(runner);
    if (crew.ready.fetch_add(1) + 1 >= crew.places) OpenGate(crew);
    crew.gate.Wait();
    if (Take(crew, runner.number)) Serve(crew, runner.number, false);
    if (runner.unstartedChild >= 0 && Take(crew, runner.unstartedChild))
        Serve(crew, runner.unstartedChild, true);
    for (;;) {
        int32_t scale = crew.nextOrphan.fetch_add(1);
        if (scale < crew.places) {
            if (Take(crew, scale)) Serve(crew, scale, true);
            continue;
        }
        scale = crew.nextQueued.fetch_add(1);
        if (scale >= crew.count) break;
        if (Take(crew, scale)) Serve(crew, scale, true);
    }
    for (platform::Thread* child : runner.children)
        platform::JoinThread(child);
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
    crew.nextOrphan.store(places);
    crew.nextQueued.store(places);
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
    Runner& first = crew.runners[0];
    first.crew = &crew;
    first.number = 0;
    if (platform::Thread* thread = crew.start(RunnerThread, &first, stackBytes)) {
        crew.threads.fetch_add(1);
        platform::JoinThread(thread);
    } else {
        RunRunner(first);
    }
    figures.threads = crew.threads.load();
    figures.waited = crew.waited.load();
    figures.longestWaitSeconds = Seconds(crew.longestWait.load());
    figures.startSeconds = Seconds(crew.gateOpened.load() - crew.startCounter);
    return figures;
}
