// How long a keystroke takes to show on the partner's side: from a change of one window's
// txtOut to the other window's txtIn holding the new text, both windows in this process on
// loopback (WindowToWindow from the change notification, KeystrokeToWindow from the keystroke
// itself); beside it the plain UDP round trip on loopback, halved, measured in the same run.
// Each benchmark reports the median of its iterations in microseconds ("median_us").
#include "loopback.h"

#include <datagramsocket.h>
#include <boxtext.h>
#include <frmmain.h>

#include <QApplication>
#include <QPlainTextEdit>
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
    state.counters["median_us"] = median(samples) * 1e6;
    ::close(fa);
    ::close(fb);
}
BENCHMARK(RawUdpOneWay)->Arg(40)->Arg(1000)->Arg(60000)->UseManualTime();

// Two windows on loopback that send to each other, with no ticks, so that every datagram is a
// text change; a text of the given length already shown on the partner's side.
struct LinkedPair {
    std::unique_ptr<frmMain> a = std::make_unique<frmMain>();
    std::unique_ptr<frmMain> b = std::make_unique<frmMain>();

    bool connect(int length)
    {
        const quint16 portA = freePort();
        const quint16 portB = freePort();
        for (auto [window, listen, sendTo] : {std::tuple{a.get(), portA, portB}, std::tuple{b.get(), portB, portA}}) {
            window->txtTimer->setText(QStringLiteral("0"));
            window->txtRemotePort->setText(QString::number(sendTo));
            window->txtBindPort->setText(QString::number(listen));
            window->cmdConnect->click();
            if (!window->Winsock1->isBound())
                return false;
        }
        a->txtOut->setText(QString(length, u'x'));
        while (BoxText(*b->txtIn) != BoxText(*a->txtOut))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return true;
    }
};

// One keystroke after another at the end of the outgoing text, a letter, then a backspace, as
// typing and correcting would; each time the event loop runs until the partner's incoming box
// has changed. `startAt` is set when the clock starts, `stopAt` when it stops; null starts it
// before the keystroke and stops it once the event loop has run dry after the change.
void keystrokesToPartner(benchmark::State& state, LinkedPair& pair, const Clock::time_point* startAt,
                         const Clock::time_point* stopAt)
{
    QTextCursor typing(pair.a->txtOut->document());
    typing.movePosition(QTextCursor::End);
    std::vector<double> samples;
    bool append = true;
    for (auto _ : state) {
        const int revision = pair.b->txtIn->document()->revision();
        const auto keystroke = Clock::now();
        if (append)
            typing.insertText(QStringLiteral("y"));
        else
            typing.deletePreviousChar();
        while (pair.b->txtIn->document()->revision() == revision)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const auto shown = stopAt ? *stopAt : Clock::now();
        const double latency = std::chrono::duration<double>(shown - (startAt ? *startAt : keystroke)).count();
        state.SetIterationTime(latency);
        samples.push_back(latency);
        append = !append;
    }
    if (BoxText(*pair.b->txtIn) != BoxText(*pair.a->txtOut))
        state.SkipWithError("the partner shows another text");
    state.counters["median_us"] = median(samples) * 1e6;
}

// The link's own latency: from txtOut's change notification, when the window learns that its
// text changed, to the partner's txtIn showing the change. The keystroke's own editing and
// layout inside txtOut come before that notification and are typing, not the link: the clock
// starts in a handler of txtOut's textChanged that runs just before the window's own. It stops
// in a handler that runs just after the partner's, once txtIn holds the new text and caret,
// so that the events the sender's box posted for itself, handled in the same turn of the
// event loop, are not counted either.
void WindowToWindow(benchmark::State& state)
{
    LinkedPair pair;
    if (!pair.connect(int(state.range(0)))) {
        state.SkipWithError("cannot bind a free port");
        return;
    }
    Clock::time_point changed;
    frmMain* sender = pair.a.get();
    if (!QObject::disconnect(sender->txtOut, &QPlainTextEdit::textChanged, sender, &frmMain::txtOut_Change)) {
        state.SkipWithError("txtOut's change handler is not where the clock expects it");
        return;
    }
    QObject::connect(sender->txtOut, &QPlainTextEdit::textChanged, sender, [&changed] { changed = Clock::now(); });
    QObject::connect(sender->txtOut, &QPlainTextEdit::textChanged, sender, &frmMain::txtOut_Change);
    Clock::time_point shown;
    QObject::connect(pair.b->Winsock1, &DatagramSocket::ArrivalsRead, pair.b.get(), [&shown] { shown = Clock::now(); });
    keystrokesToPartner(state, pair, &changed, &shown);
}
BENCHMARK(WindowToWindow)->Arg(40)->Arg(1000)->Arg(60000)->UseManualTime();

// End to end as a user feels it, measured as WindowToWindow was before it was narrowed to the
// link: from the keystroke's edit of txtOut, its layout there included, until the event loop
// has run dry after the partner's txtIn changed. Kept beside WindowToWindow so that both the
// link's share and the whole are reported.
void KeystrokeToWindow(benchmark::State& state)
{
    LinkedPair pair;
    if (!pair.connect(int(state.range(0)))) {
        state.SkipWithError("cannot bind a free port");
        return;
    }
    keystrokesToPartner(state, pair, nullptr, nullptr);
}
BENCHMARK(KeystrokeToWindow)->Arg(40)->Arg(1000)->Arg(60000)->UseManualTime();

// The same keystrokes into a box of the same kind with no link behind it: what the toolkit
// takes to take a keystroke in and lay the line out again. KeystrokeToWindow pays it twice
// (once in txtOut, once in the partner's txtIn), WindowToWindow once (txtIn). The box's
// signals are blocked, so the window's own handling of its lines takes no part here.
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
    state.counters["median_us"] = median(samples) * 1e6;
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
