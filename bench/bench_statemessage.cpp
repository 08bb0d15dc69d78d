// Building and cutting state messages: one typical message each way, and a buffer of N
// messages back to back cut the way the receiver cuts an arrival.

#include "receiver.h"
#include "statemessage.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

namespace {

// A line of typing with the caret at its end and a pose somewhere in the scene.
const std::string TypicalText = "Meet me by the fountain, then we walk to the old tower.";

std::string TypicalMessage(int index = 0)
{
    const float step = float(index % 97);
    return BuildStateMessage(TypicalText, std::int32_t(TypicalText.size()), 1024.375f + step, -87.0625f,
                             48.5f - step, -45 + index % 360);
}

std::string BackToBack(int count)
{
    std::string buffer;
    for (int index = 0; index < count; ++index)
        buffer += TypicalMessage(index);
    return buffer;
}

void BM_BuildTypical(benchmark::State& state)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string message = BuildStateMessage(TypicalText, 55, 1024.375f, -87.0625f, 48.5f, -45);
        bytes += message.size();
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(std::int64_t(bytes));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildTypical);

void BM_CutTypical(benchmark::State& state)
{
    const std::string message = TypicalMessage();
    for (auto _ : state) {
        std::optional<StateMessage> cut = CutStateMessage(message);
        benchmark::DoNotOptimize(cut);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(message.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CutTypical);

// The receive loop the link uses: a view moves over the buffer and the used-up front is dropped
// once, at the end. The copy of the datagram into the receiver's string is part of an arrival,
// so it is timed.
void BM_CutBackToBack(benchmark::State& state)
{
    const std::string arrived = BackToBack(int(state.range(0)));
    std::size_t messages = 0;
    for (auto _ : state) {
        std::string buffer;
        ReceiveDatagram(buffer, arrived, [&](StateMessage&& message) {
            messages += message.readable ? 1 : 0;
            benchmark::DoNotOptimize(message.numbers);
        });
        benchmark::DoNotOptimize(buffer);
    }
    if (messages != std::size_t(state.iterations()) * std::size_t(state.range(0)))
        state.SkipWithError("not every message was read");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(arrived.size()));
    state.SetItemsProcessed(std::int64_t(messages));
}
BENCHMARK(BM_CutBackToBack)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// For comparison, the way to avoid: erasing the used-up front after every cut moves the whole
// rest each time, which is quadratic in the number of messages.
void BM_CutBackToBackErasingEachTime(benchmark::State& state)
{
    const std::string arrived = BackToBack(int(state.range(0)));
    for (auto _ : state) {
        std::string buffer = arrived;
        while (!buffer.empty()) {
            const std::optional<StateMessage> message = CutStateMessage(buffer);
            if (!message)
                break;
            benchmark::DoNotOptimize(message->numbers);
            buffer.erase(0, message->usedUp);
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(arrived.size()));
    state.SetItemsProcessed(std::int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CutBackToBackErasingEachTime)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The worst one datagram of the given length can do: start and end marks in pairs and a
// single text end mark at the back, so every pair is a message whose text runs on to that one
// mark, and every cut reads the rest of the buffer. Quadratic by the format's own rules; the
// receiver's bound on its buffer is what limits it.
void BM_CutPairsSharingOneTextEndMark(benchmark::State& state)
{
    const std::string tail = "\xFA" "00000* 1* 2* 3* 4*\xFF";
    std::string arrived;
    while (arrived.size() + 2 + tail.size() <= std::size_t(state.range(0)))
        arrived += "\xFE\xFF";
    arrived += tail;
    std::size_t messages = 0;
    for (auto _ : state) {
        std::size_t offset = 0;
        while (offset < arrived.size()) {
            const std::optional<StateMessage> message = CutStateMessage(std::string_view(arrived).substr(offset));
            if (!message)
                break;
            offset += message->usedUp;
            ++messages;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(arrived.size()));
    state.SetItemsProcessed(std::int64_t(messages));
}
BENCHMARK(BM_CutPairsSharingOneTextEndMark)->Arg(1500)->Arg(65507)->Unit(benchmark::kMillisecond);

}  // namespace
