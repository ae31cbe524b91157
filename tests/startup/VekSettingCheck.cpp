// The worker-thread count a fresh process's settings singleton holds.
//
// usage: startup_vek_setting_check <expected> [--set <n>]
// The environment variable is read when the singleton is first made, so every
// case is a process of its own (see CMakeLists.txt).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "VekSetting/VekSetting.h"

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--set") == 0))
    {
        std::fprintf(stderr, "usage: %s <expected> [--set <n>]\n", argv[0]);
        return 2;
    }
    const long expected = std::strtol(argv[1], nullptr, 10);
    if (argc == 4)
        CVekSetting::Inst().SetWorkerThreads(static_cast<std::int32_t>(std::atoi(argv[3])));
    const std::int32_t actual = CVekSetting::Inst().GetWorkerThreads();
    const char* env = std::getenv("VEK_WORKER_THREADS");
    std::printf("VEK_WORKER_THREADS=%s%s%s: %d, expected %ld\n", env ? "\"" : "(unset)",
                env ? env : "", env ? "\"" : "", static_cast<int>(actual), expected);
    return actual == expected ? 0 : 1;
}
