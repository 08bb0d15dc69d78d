// How long a keystroke takes to show on the partner's side: from a change of one window's
// txtOut to the other window's txtIn holding the new text, both windows in this process on
// loopback; beside it the plain UDP round trip on loopback, halved, measured in the same run.
// Each benchmark reports the median of its iterations in microseconds ("median_us").
#include <datagramsocket.h>
#include <frmmain.h>

#include <QApplication>
#include <QTextCursor>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double medianMicroseconds(std::vector<double>& samples)
{
    if (samples.empty())
        return 0;
    std::nth_element(samples.begin(), samples.begin() + std::ptrdiff_t(samples.size() / 2), samples.end());
    return samples[samples.size() / 2] * 1e6;
}

int loopbackSocket(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return fd;
}

// The floor: one datagram there and one back through the kernel, no event loop; the time
// per iteration is half the round trip, the one-way time.
void RawUdpOneWay(benchmark::State& state)
{
    sockaddr_in a{};
    sockaddr_in b{};
    const int fa = loopbackSocket(a);
    const int fb = loopbackSocket(b);
    const std::string payload(std::size_t(state.range(0)), 'x');
    std::vector<char> buffer(65536);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        ::sendto(fa, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&b), sizeof b);
        ::recv(fb, buffer.data(), buffer.size(), 0);
        ::sendto(fb, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::recv(fa, buffer.data(), buffer.size(), 0);
        const double oneWay = std::chrono::duration<double>(Clock::now() - start).count() / 2;
        state.SetIterationTime(oneWay);
        samples.push_back(oneWay);
    }
    state.counters["median_us"] = medianMicroseconds(samples);
    ::close(fa);
    ::close(fb);
}
BENCHMARK(RawUdpOneWay)->Arg(40)->Arg(1000)->UseManualTime();

quint16 freePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::Any, 0, QAbstractSocket::DontShareAddress);
    return probe.localPort();
}

// Window to window: change the outgoing text, then run the event loop until the partner's
// incoming box has changed. No ticks run, so every datagram is a text change.
void WindowToWindow(benchmark::State& state)
{
    auto a = std::make_unique<frmMain>();
    auto b = std::make_unique<frmMain>();
    const quint16 portA = freePort();
    const quint16 portB = freePort();
    for (auto [window, listen, sendTo] : {std::tuple{a.get(), portA, portB}, std::tuple{b.get(), portB, portA}}) {
        window->txtTimer->setText(QStringLiteral("0"));
        window->txtRemotePort->setText(QString::number(sendTo));
        window->txtBindPort->setText(QString::number(listen));
        window->cmdConnect->click();
        if (!window->Winsock1->isBound()) {
            state.SkipWithError("cannot bind a free port");
            return;
        }
    }
    // A text of the given length, then one keystroke after another at its end: a letter,
    // then a backspace, as typing and correcting would.
    a->txtOut->setPlainText(QString(int(state.range(0)), u'x'));
    while (b->txtIn->toPlainText() != a->txtOut->toPlainText())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    QTextCursor typing(a->txtOut->document());
    typing.movePosition(QTextCursor::End);
    std::vector<double> samples;
    bool append = true;
    for (auto _ : state) {
        const int revision = b->txtIn->document()->revision();
        const auto start = Clock::now();
        if (append)
            typing.insertText(QStringLiteral("y"));
        else
            typing.deletePreviousChar();
        while (b->txtIn->document()->revision() == revision)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double latency = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(latency);
        samples.push_back(latency);
        append = !append;
    }
    if (b->txtIn->toPlainText() != a->txtOut->toPlainText())
        state.SkipWithError("the partner shows another text");
    state.counters["median_us"] = medianMicroseconds(samples);
}
BENCHMARK(WindowToWindow)->Arg(40)->Arg(1000)->UseManualTime();

// The same keystrokes into a box of the same kind with no link behind it: what the toolkit
// takes to take a keystroke in and lay the line out again, paid twice on the way above (once
// in txtOut, once in the partner's txtIn).
void TypingIntoABox(benchmark::State& state)
{
    frmMain window;
    window.txtOut->setEnabled(true);
    window.txtOut->blockSignals(true);
    window.txtOut->setPlainText(QString(int(state.range(0)), u'x'));
    QTextCursor typing(window.txtOut->document());
    typing.movePosition(QTextCursor::End);
    std::vector<double> samples;
    bool append = true;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (append)
            typing.insertText(QStringLiteral("y"));
        else
            typing.deletePreviousChar();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(took);
        samples.push_back(took);
        append = !append;
    }
    state.counters["median_us"] = medianMicroseconds(samples);
}
BENCHMARK(TypingIntoABox)->Arg(40)->Arg(1000)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
