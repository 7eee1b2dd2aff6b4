// A whole 524288-byte update over loopback into the device emulator, against
// the floor of the same 4096 exchanges with no protocol work, and the heap
// allocations of one run for the smallest and the largest image.
//
// Usage: korvane_bench_update PATH-TO-korvane-devsim [REPETITIONS]
// Runs in a network namespace of its own (needs root), so port 9600 is ours.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BuildSettings.h"
#include "bench/AllocationCounter.h"
#include "platform/posix/PosixClock.h"
#include "platform/posix/PosixDeviceSocket.h"
#include "platform/posix/PosixFirmwareFile.h"
#include "platform/posix/Utf8.h"
#include "protocol/BlockFrame.h"
#include "update/UpdateRun.h"

// The process environment, passed on unchanged to the spawned emulator by posix_spawn.
extern char** environ;

namespace {

using namespace korvane;
using Clock = std::chrono::steady_clock;

// Discards every text and progress report, so the timed run pays nothing for output.
class NullStatus final : public RunStatus {
public:
    void OnText(const char16_t*) override {}
    void OnProgress(const char16_t*, std::uint32_t, std::uint32_t) override {}
};

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(1);
}

// A fresh network namespace starts with its loopback interface down. It must be brought up (flags
// read, IFF_UP added, flags written back) before anything can bind or connect to 127.0.0.1. Any
// failure ends the process.
void EnterPrivateLoopback() {
    if (::unshare(CLONE_NEWNET) != 0) Fail("unshare(CLONE_NEWNET) (run as root)");
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) Fail("SIOCGIFFLAGS");
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) Fail("SIOCSIFFLAGS");
    ::close(fd);
}

// Writes the whole vector or ends the process naming the path; a short write counts as failure.
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Fail(path.c_str());
    std::fclose(f);
}

// Starts the emulator with its output and ready files in `dir` and its stdout and stderr sent to
// /dev/null. It then polls for the ready file every 10 ms, at most 500 times (about 5 s), and ends
// the process if the file never appears.
pid_t StartEmulator(const char* devsim, const std::string& dir) {
    const std::string output = dir + "/received.bin";
    const std::string ready = dir + "/ready";
    const char* argv[] = {devsim, "--bind", "127.0.0.1", "--output", output.c_str(),
                          "--ready-file", ready.c_str(), nullptr};
    // Its report of every connection would drown the figures.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int failed =
        posix_spawn(&pid, devsim, &quiet, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (failed != 0) Fail("starting the emulator");
    struct stat info;
    for (int i = 0; i < 500 && ::stat(ready.c_str(), &info) != 0; ++i) ::usleep(10000);
    if (::stat(ready.c_str(), &info) != 0) Fail("the emulator did not come up");
    return pid;
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct RunFigures {
    double milliseconds;
    std::size_t allocations;
};

// Runs one update of `imagePath` into the emulator on loopback. It returns the wall time of
// RunUpdate alone and the allocations counted during it. The buffers, address, platform objects
// and shown path are all made before the counter is read, so their own allocations are left out of
// the figure. Any verdict but Success ends the process.
RunFigures RunOnce(const std::string& imagePath) {
    char16_t shownPath[512];
    posix::Utf8ToShownText(imagePath.c_str(), shownPath, 512);
    struct Buffers {
        ImageBuffer image;
        MessageBuffer message;
    };
    // A heap block rather than locals, which keeps the large image and message buffers off the
    // stack; it is made before the count starts.
    const auto buffers = std::make_unique<Buffers>();  // the caller's, lent to the run
    DeviceAddress loopback;
    ParseDeviceAddress("127.0.0.1", loopback);
    FixedAddress address(loopback, HowFound::Given);
    posix::PosixFirmwareFile file;
    posix::PosixDeviceSocket socket;
    posix::PosixClock clock;
    UpdatePlatform platform{file, socket, address, clock};
    NullStatus status;
    // The count is read just before the run and again just after it, so the difference is the
    // run's alone.
    const std::size_t allocationsBefore = bench::AllocationCount();
    const auto start = Clock::now();
    const Verdict verdict = RunUpdate(FirmwarePath{imagePath.c_str(), shownPath}, Edition::Direct,
                                      kBuildDeviceSettings, RunBuffers{buffers->image, buffers->message},
                                      platform, status);
    const auto took = Clock::now() - start;
    const std::size_t allocations = bench::AllocationCount() - allocationsBefore;
    if (verdict != Verdict::Success) {
        std::fprintf(stderr, "update of %s failed\n", imagePath.c_str());
        std::exit(1);
    }
    return {Milliseconds(took), allocations};
}

// The same exchanges with every message built beforehand.
double RunFloor(const std::vector<std::uint8_t>& messages) {
    const auto start = Clock::now();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kDevicePort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Fail("floor connect");
    std::uint8_t reply[kReplyReceiveBytes];
    // `messages` holds whole messages back to back, so it steps one message length at a time.
    for (std::size_t at = 0; at < messages.size(); at += kBlockMessageBytes) {
        if (::send(fd, messages.data() + at, kBlockMessageBytes, 0) != long(kBlockMessageBytes)) {
            Fail("floor send");
        }
        std::size_t got = 0;
        while (got < kBlockReplyBytes) {
            const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
            if (n <= 0) Fail("floor receive");
            got += std::size_t(n);
        }
    }
    ::close(fd);
    return Milliseconds(Clock::now() - start);
}

// Sorts a copy and takes the element at size / 2. With 7 values that is index 3; with an even
// count it is the upper of the two middle ones. It needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-korvane-devsim [REPETITIONS]\n", argv[0]);
        return 64;
    }
    // A non-numeric or non-positive count becomes 1 through max; without an argument the default
    // is 7.
    const int repetitions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    EnterPrivateLoopback();

    char dirTemplate[] = "/tmp/korvane-bench-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) Fail("mkdtemp");
    const std::string dir = dirTemplate;
    std::vector<std::uint8_t> image(kMaxImageBytes);
    // A full-size image of varying bytes, so that the run and the prebuilt messages carry real
    // data, not zeros.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t((i * 2654435761u) >> 13);
    WriteFile(dir + "/large.bin", image);
    // The smallest image, one byte, for comparison with the largest in heap allocations.
    WriteFile(dir + "/small.bin", {0x41});

    // The floor's messages are built here, before any timing, from the same image, one per block
    // position block × kBlockDataBytes, using the build's mask.
    std::vector<std::uint8_t> messages(4096 * kBlockMessageBytes);
    BlockFrame frame;
    for (std::uint32_t block = 0; block < 4096; ++block) {
        BuildBlockFrame(image.data(), kMaxImageBytes, block * kBlockDataBytes, frame);
        BuildBlockMessage(frame, kBuildDeviceSettings.mask, messages.data() + block * kBlockMessageBytes,
                          kBlockMessageBytes);
    }

    const pid_t emulator = StartEmulator(argv[1], dir);
    const std::string large = dir + "/large.bin";
    // This first large run is not timed; only its allocation count is kept.
    const std::size_t largeAllocations = RunOnce(large).allocations;  // also warms up both sides
    const std::size_t smallAllocations = RunOnce(dir + "/small.bin").allocations;
    std::vector<double> update, floor;
    // Update and floor runs alternate, so slow drift in the machine affects both series alike.
    for (int i = 0; i < repetitions; ++i) {
        update.push_back(RunOnce(large).milliseconds);
        floor.push_back(RunFloor(messages));
    }

    ::kill(emulator, SIGTERM);
    ::waitpid(emulator, nullptr, 0);
    // Removes every file the run and the emulator made, then the now empty directory.
    for (const char* name : {"/large.bin", "/small.bin", "/received.bin", "/ready"}) {
        ::unlink((dir + name).c_str());
    }
    ::rmdir(dir.c_str());

    // Each figure is a median, and the reported ratio is of those medians.
    const double u = Median(update), f = Median(floor);
    std::printf("524288-byte update over loopback, median of %d: %.1f ms\n", repetitions, u);
    std::printf("floor (same 4096 exchanges, no protocol work):   %.1f ms\n", f);
    std::printf("update / floor: %.3f (goal: at most 1.05)\n", u / f);
    std::printf("heap allocations of one run: 1-byte image %zu, 524288-byte image %zu (goal: equal)\n",
                smallAllocations, largeAllocations);
    return 0;
}
