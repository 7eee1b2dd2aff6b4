// What one block costs to prepare: frame, envelope and scramble.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BuildSettings.h"
#include "protocol/BlockFrame.h"

namespace {

using namespace korvane;

// Each iteration frames the block at `position` in a full-size image and builds its message into a
// static 64 KiB buffer. `position` goes back to 0 once the frame reports the image's end, so the
// blocks are visited in turn. Bytes processed counts each block's data bytes, not its message
// bytes.
void BM_BuildBlockMessage(benchmark::State& state) {
    std::vector<std::uint8_t> image(kMaxImageBytes);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 31);
    static std::uint8_t messageBuffer[65536];
    BlockFrame frame;
    std::uint32_t position = 0;
    for (auto _ : state) {
        const BlockFrameResult r = BuildBlockFrame(image.data(), kMaxImageBytes, position, frame);
        BuildBlockMessage(frame, kBuildDeviceSettings.mask, messageBuffer, sizeof messageBuffer);
        benchmark::DoNotOptimize(messageBuffer);
        position = r.nextPosition == kMaxImageBytes ? 0 : r.nextPosition;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * kBlockDataBytes);
}
BENCHMARK(BM_BuildBlockMessage);

}  // namespace
