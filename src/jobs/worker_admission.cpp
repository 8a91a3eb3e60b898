#include "jobs/worker_admission.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

namespace {

// Threads that start the others. On stacks reserved in one block threads start side by side
// (eight start ten thousand in about half the time four take); where the system makes each
// stack itself they start one at a time whatever the number of starters.
constexpr int32_t kStarters = 8;

struct Crew;

// What the calling thread reads of a worker thread while it runs: the scale it serves now (-1
// between scales), and whether the job let it go.
struct RunnerLife {
    std::atomic<int32_t> serving{-1};
    std::atomic<bool> letGo{false};
    std::atomic<bool> served{false}; // the runner is done and returns: its last touch of the crew
};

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
    std::unique_ptr<RunnerLife[]> lives;        // one per place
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

// False when the worker was let go: then nothing of the crew may be touched again.
bool Serve(Crew& crew, RunnerLife* life, int32_t scale, bool waited) {
    if (waited) {
        crew.waited.fetch_add(1);
        AtomicMax(crew.longestWait, platform::PerformanceCounter() - crew.startCounter);
    }
    if (life) life->serving.store(scale);
    if (!crew.serve(crew.context, scale)) return false;
    if (life) life->serving.store(-1);
    return true;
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

// Returns false at once, touching nothing more, once the worker has been let go.
bool RunRunnerToEnd(Runner& runner) {
    Crew& crew = *runner.crew;
    RunnerLife* life = &crew.lives[runner.place];
    if (runner.starter)
        while (StartNext(crew, false) >= 0) {
        }
    MarkReady(crew);
    crew.gate.Wait();
    if (Take(crew, runner.place) && !Serve(crew, life, runner.place, false)) return false;
    for (;;) {
        if (crew.startFailed.load()) {
            int32_t failures = crew.failedCount.load();
            for (int32_t i = 0; i < failures && i <= kStarters; ++i) {
                int32_t place = crew.failedPlaces[i].load();
                if (place >= 0 && Take(crew, place) && !Serve(crew, life, place, true))
                    return false;
            }
            int32_t place = crew.nextOrphan.fetch_add(1);
            if (place < crew.places) {
                if (Take(crew, place) && !Serve(crew, life, place, true)) return false;
                continue;
            }
        }
        int32_t scale = crew.nextQueued.fetch_add(1);
        if (scale >= crew.count) break;
        if (Take(crew, scale) && !Serve(crew, life, scale, true)) return false;
    }
    return true;
}

// A runner that served to the end says so, as its last touch of the crew.
unsigned long RunnerThread(void* argument) {
    Runner& runner = *static_cast<Runner*>(argument);
    RunnerLife* life = &runner.crew->lives[runner.place];
    if (RunRunnerToEnd(runner)) life->served.store(true);
    return 0;
}

// Threads let go by earlier jobs, with what they still read, until they have ended. Made once
// and never destroyed: a let-go thread may come back while the process ends.
struct LetGoCrew {
    std::vector<platform::Thread*> threads;
    platform::ThreadStacks* stacks = nullptr;
};
platform::Lock& LetGoLock() {
    static platform::Lock* lock = new platform::Lock;
    return *lock;
}
std::vector<LetGoCrew*>& LetGoCrews() {
    static auto* crews = new std::vector<LetGoCrew*>;
    return *crews;
}

// Offers the policy every scale being served; the number of workers it let go.
int32_t LetGoWorkers(Crew& crew, const WorkerLetGoPolicy& policy) {
    int32_t letGo = 0;
    for (int32_t place = 0; place < crew.places; ++place) {
        RunnerLife& life = crew.lives[place];
        if (life.letGo.load()) continue;
        const int32_t scale = life.serving.load();
        if (scale >= 0 && policy.letGo(policy.context, scale)) {
            life.letGo.store(true);
            ++letGo;
        }
    }
    return letGo;
}

// Waits for the runner of a place to end; false when it was let go instead (its thread is
// then still the crew's, for the let-go list).
bool WaitForRunner(Crew& crew, int32_t place, const WorkerLetGoPolicy* policy) {
    Runner& runner = crew.runners[place];
    if (!policy) {
        platform::JoinThread(runner.thread);
        runner.thread = nullptr;
        return true;
    }
    RunnerLife& life = crew.lives[place];
    for (;;) {
        // Done serving: what is left of the thread is the system's end of it, which is not
        // waited for place by place.
        if (life.served.load()) {
            platform::ReleaseEndingThread(runner.thread);
            break;
        }
        if (platform::JoinThreadWithin(runner.thread, kLetGoPollMilliseconds)) break;
        if (!life.letGo.load() && policy->due(policy->context)) LetGoWorkers(crew, *policy);
        if (life.letGo.load()) return false;
    }
    runner.thread = nullptr;
    return true;
}

void KeepLetGoThreads(Crew& crew, std::vector<platform::Thread*> threads) {
    static std::atomic<bool> moduleKept{false};
    if (!moduleKept.exchange(true)) platform::KeepThisModuleLoaded();
    std::vector<platform::Thread*> owed;
    for (platform::Thread* thread : threads)
        if (!platform::ReleaseRunningThread(thread)) owed.push_back(thread);
    if (owed.empty() && !crew.stacks) return;
    auto* kept = new (std::nothrow) LetGoCrew;
    if (!kept) return; // the threads and stacks are lost, never freed under a running thread
    kept->threads = std::move(owed);
    kept->stacks = crew.stacks;
    crew.stacks = nullptr;
    platform::LockGuard guard(LetGoLock());
    LetGoCrews().push_back(kept);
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

int32_t ReapLetGoWorkers() {
    platform::LockGuard guard(LetGoLock());
    std::vector<LetGoCrew*>& crews = LetGoCrews();
    int32_t running = 0;
    for (size_t i = 0; i < crews.size();) {
        std::vector<platform::Thread*>& threads = crews[i]->threads;
        for (size_t k = 0; k < threads.size();) {
            if (platform::JoinThreadWithin(threads[k], 0)) {
                threads[k] = threads.back();
                threads.pop_back();
            } else {
                ++k;
            }
        }
        if (!threads.empty()) {
            running += static_cast<int32_t>(threads.size());
            ++i;
            continue;
        }
        platform::ReleaseThreadStacks(crews[i]->stacks);
        delete crews[i];
        crews[i] = crews.back();
        crews.pop_back();
    }
    return running;
}

WorkerFigures ServeScales(int32_t count, int32_t places, ServeScale serve, void* context,
                          size_t stackBytes, ThreadStarter start, const WorkerLetGoPolicy* letGo) {
    WorkerFigures figures;
    ReapLetGoWorkers();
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
    crew.lives.reset(new (std::nothrow) RunnerLife[places]);
    crew.taken.reset(new (std::nothrow) std::atomic<bool>[count]());
    figures.places = places;
    if (!crew.runners || !crew.lives || !crew.taken) {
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
    // Starters end (or wait in a call to be let go) only after their starts, so once they are
    // waited for every thread is known.
    // A place let go while another was waited for is not waited for, but its thread is kept
    // with the others let go: its stack must outlive it.
    std::vector<platform::Thread*> letGoThreads;
    auto waitOrKeep = [&](int32_t place) {
        Runner& runner = crew.runners[place];
        if (!runner.thread) return;
        if (crew.lives[place].letGo.load() || !WaitForRunner(crew, place, letGo)) {
            letGoThreads.push_back(runner.thread);
            runner.thread = nullptr;
        }
    };
    for (int32_t i = 0; i < startersStarted; ++i)
        waitOrKeep(starters[i]);
    for (int32_t place = 0; place < places; ++place)
        waitOrKeep(place);
    if (letGoThreads.empty())
        platform::ReleaseThreadStacks(crew.stacks);
    else
        KeepLetGoThreads(crew, std::move(letGoThreads));
    crew.stacks = nullptr;
    // Scales that no worker took (threads ran out before they were started, or none started at
    // all) are served here, one after another.
    for (int32_t scale = 0; scale < count; ++scale)
        if (Take(crew, scale)) Serve(crew, nullptr, scale, crew.threads.load() > 0 || scale > 0);
    figures.threads = crew.threads.load();
    figures.waited = crew.waited.load();
    figures.longestWaitSeconds = Seconds(crew.longestWait.load());
    figures.startSeconds = Seconds(crew.gateOpened.load() - crew.startCounter);
    return figures;
}
