// The watch's common path, as every input poll runs it: no minute due and
// nothing to redraw, a caller on a real socket (fd:N). Time per run; the
// line is looked at (a system call) at most once a tick, which a run of
// a million calls shares out to nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "control/watch.h"
#include "host/state.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/fossil.h"

using namespace zt;

namespace {

void BM_WatchCommonPath(benchmark::State& state) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return state.SkipWithError("socketpair failed");
    ::setenv("FOSSIL_COM1", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    ::unsetenv("DOOR_CONSOLE");
    platform::CrtInit();
    platform::FossilReset();
    auto& s = host::Session;
    s = host::SessionState{};
    s.exitInfo.set(host::exitinfo::userName, PString("Bench Caller"));
    s.exitInfo.set(host::exitinfo::timeLeft, 60);
    s.exitInfo.set(host::exitinfo::statusPage, 10);
    s.comPort = 1;
    s.started = true;
    s.countElapsed = true;
    io::ComStart();
    control::WatchSession();
    for (auto _ : state) control::WatchSession();
    platform::FossilShutdown();
    ::close(sv[1]);
}
BENCHMARK(BM_WatchCommonPath);

}  // namespace

BENCHMARK_MAIN();
